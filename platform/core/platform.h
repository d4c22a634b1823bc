#pragma once
// The platform's runtime: the one object a run of the program has. It owns
// the scheduler, the resource store, the keyboard state and the open
// windows; the event loop and the view plug into it. The program reaches it
// through platform() because its design addresses windows, pictures and
// sounds through argument-less accessors.

#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/keyboard.h"
#include "platform/core/resources.h"
#include "platform/core/scheduler.h"
#include "platform/core/sound.h"
#include "platform/core/window.h"

namespace plat {

class Application;

// What drives the program: Qt's event loop, or a virtual one in tests.
class EventLoop : public ClockSource {
 public:
  // The earliest due time of the scheduler changed (nullopt: none armed).
  virtual void wakeUpAt(std::optional<Nanos> due) = 0;
  // Runs a task at a later turn of the loop.
  virtual void post(std::function<void()> task) = 0;
  // Runs until quit(); returns the quit code.
  virtual int run() = 0;
  virtual void quit(int code) = 0;
};

// The view (the Qt widgets) hears of windows coming and going.
class WindowObserver {
 public:
  virtual ~WindowObserver() = default;
  virtual void windowOpened(Window& window) = 0;
  virtual void windowShown(Window& window) = 0;
  virtual void windowClosed(Window& window) = 0;
};

struct FileType {
  std::string name;
  std::string extensions;
  std::string macType;
  std::string macCreator;
};

class Platform {
 public:
  struct Options {
    EventLoop* loop = nullptr;                        // required
    AudioEngine* audio = nullptr;                     // required
    std::filesystem::path resourceDir;                // the resource store folder
    std::filesystem::path workingDir;                 // relative file names resolve here
    std::function<void(std::string_view)> errorSink;  // default: standard error
  };
  explicit Platform(Options options);
  ~Platform();
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  Scheduler& scheduler() { return scheduler_; }
  EventLoop& loop() { return *options_.loop; }
  KeyboardState& keyboard() { return keyboard_; }
  AudioEngine& audio() { return *options_.audio; }
  // The system beep: a short tone through the mixer.
  void beep() { audio().beep(scheduler_.eventTime()); }
  const std::filesystem::path& workingDir() const { return options_.workingDir; }
  // The application's resource file; nil when the store folder is missing.
  std::unique_ptr<ResourceStore> resourceFile() const;

  // ---- the application object ----
  void registerApplication(Application* app) { application_ = app; }
  Application* application() const { return application_; }
  // Registering a type replaces an earlier one of the same name.
  void registerFileType(const FileType& type);
  const std::vector<FileType>& fileTypes() const { return fileTypes_; }

  // ---- program objects kept for the run ----
  // The single objects a program class keeps (its menu bar, its application
  // object), by class name; they live until the platform ends.
  void keepInstance(std::string className, std::shared_ptr<void> object);
  void* keptInstance(std::string_view className) const;

  // ---- windows ----
  // The open window of a class, or nil.
  Window* implicitWindow(std::string_view className) const;
  // Takes a new window, builds it and announces it to the view. A window
  // whose building throws is dropped again; one that closed itself while
  // being built is never announced, and is freed with the closed ones.
  Window& openWindow(std::unique_ptr<Window> window);
  const std::vector<std::unique_ptr<Window>>& openWindows() const { return windows_; }
  void setWindowObserver(WindowObserver* observer) { observer_ = observer; }
  void windowShown(Window& window);
  void windowClosed(Window& window);

  // ---- quitting ----
  void quit(int code);
  bool quitRequested() const { return quitCode_.has_value(); }
  int quitCode() const { return quitCode_.value_or(0); }

  // ---- the unhandled-exception path ----
  // Runs one event's work for the loop: an exception that escapes is
  // reported with the failing handler's name and the loop goes on.
  void dispatch(std::string_view what, const std::function<void()>& work);
  void reportUnhandled(std::exception_ptr error, std::string_view where);
  void reportError(std::string_view line);

 private:
  Options options_;
  Scheduler scheduler_;
  KeyboardState keyboard_;
  Application* application_ = nullptr;
  std::vector<FileType> fileTypes_;
  std::map<std::string, std::shared_ptr<void>, std::less<>> kept_;
  std::vector<std::unique_ptr<Window>> windows_;
  std::vector<std::unique_ptr<Window>> closing_;
  WindowObserver* observer_ = nullptr;
  std::optional<int> quitCode_;
};

// The running platform. Exactly one exists while the program (or a test)
// runs; it is set by the Platform constructor.
Platform& platform();
bool hasPlatform();

// Notes the innermost handler an exception is passing through.
void noteFailingHandler(std::string_view handlerName);

// The single object of a program class kept for the run: made (and its
// constructor run to the end) on the first call, the same object after.
template <class T>
T& keptObject(std::string_view className) {
  Platform& p = platform();
  if (auto* kept = static_cast<T*>(p.keptInstance(className))) return *kept;
  auto fresh = std::make_shared<T>();
  p.keepInstance(std::string(className), fresh);
  return *fresh;
}

// The implicit-instance accessor of a window class: the open window of the
// class, or a new one, built (and shown by its record) before it returns.
template <class W>
W& implicitInstance(std::string_view className) {
  Platform& p = platform();
  if (Window* open = p.implicitWindow(className)) return dynamic_cast<W&>(*open);
  return static_cast<W&>(p.openWindow(std::make_unique<W>(p)));
}

}  // namespace plat
