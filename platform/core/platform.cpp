#include "platform/core/platform.h"

#include <atomic>
#include <cassert>
#include <cstdio>
#include <thread>

#include "platform/core/loop_thread.h"
#include "platform/core/say.h"

#include "platform/core/files.h"

namespace plat {

namespace {
Platform* gPlatform = nullptr;
// Read by the thread checks of any thread; empty while no platform runs.
std::atomic<std::thread::id> gLoopThread{};
std::string gFailingHandler;
}  // namespace

bool onEventLoopThread() {
  const std::thread::id loop = gLoopThread.load(std::memory_order_relaxed);
  return loop == std::thread::id{} || loop == std::this_thread::get_id();
}

Platform& platform() {
  assert(gPlatform && "no platform is running");
  return *gPlatform;
}

bool hasPlatform() { return gPlatform != nullptr; }

void noteFailingHandler(std::string_view handlerName) {
  if (gFailingHandler.empty()) gFailingHandler = handlerName;
}

Platform::Platform(Options options) : options_(std::move(options)), scheduler_(*options_.loop) {
  assert(!gPlatform && "one platform at a time");
  gPlatform = this;
  gLoopThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
  // Steps late by less than the output's lead still sound on their grid;
  // the lead is the output's in use, which may change while running.
  if (AudioEngine* audio = options_.audio) scheduler_.setGridTolerance([audio] { return audio->lead(); });
  // Said always, not only where every drop-out is asked for: after a
  // drop-out the steps return to their grid, after this one they do not.
  // "too late" is what a tester's log search and the recording tests read
  // as a cause, with "ran dry" and "dropped out".
  scheduler_.setOnBeatMoved([](Nanos late, int moves) {
    char ms[32];
    std::snprintf(ms, sizeof ms, "%.1f", static_cast<double>(late) / kNanosPerMs);
    say(std::string("a step came ") + ms + " ms late, too late to keep its place: the beat moves " + ms +
        " ms with it (" + times(moves) + " so far)");
  });
  scheduler_.setWakeUp([this](std::optional<Nanos> due) { loop().wakeUpAt(due); });
  scheduler_.setFirer(
      [this](Timer& timer) { dispatch(timer.name() + "_Action", [&timer] { timer.raise("Action"); }); });
}

Platform::~Platform() {
  // The stores under way reach the disk; their reports had nowhere to go.
  TextOutputStream::endRun();
  // Windows (and their timers) go first, while the scheduler still exists.
  closing_.clear();
  windows_.clear();
  kept_.clear();
  gPlatform = nullptr;
  gLoopThread.store(std::thread::id{}, std::memory_order_relaxed);
}

std::unique_ptr<ResourceStore> Platform::resourceFile() const { return ResourceStore::open(options_.resourceDir); }

void Platform::registerFileType(const FileType& type) {
  std::erase_if(fileTypes_, [&](const FileType& t) { return t.name == type.name; });
  fileTypes_.push_back(type);
}

void Platform::keepInstance(std::string className, std::shared_ptr<void> object) {
  kept_[std::move(className)] = std::move(object);
}

void* Platform::keptInstance(std::string_view className) const {
  auto it = kept_.find(className);
  return it == kept_.end() ? nullptr : it->second.get();
}

Window* Platform::implicitWindow(std::string_view className) const {
  for (const auto& w : windows_)
    if (w->isOpen() && w->className() == className) return w.get();
  return nullptr;
}

Window& Platform::openWindow(std::unique_ptr<Window> window) {
  Window& w = *window;
  windows_.push_back(std::move(window));
  try {
    w.build();
  } catch (...) {
    std::erase_if(windows_, [&](const auto& p) { return p.get() == &w; });
    throw;
  }
  // A window that closed itself while being built (from an Open handler) is
  // already on its way out: the view must never get a frame over it.
  if (observer_ && w.isOpen()) observer_->windowOpened(w);
  return w;
}

void Platform::windowShown(Window& window) {
  if (observer_ && window.isOpen()) observer_->windowShown(window);
}

void Platform::windowClosed(Window& window) {
  if (observer_) observer_->windowClosed(window);
  auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& p) { return p.get() == &window; });
  if (it == windows_.end()) return;
  // The closing window's own handler may still be on the stack: free it at
  // the loop's next turn.
  closing_.push_back(std::move(*it));
  windows_.erase(it);
  loop().post([this] { closing_.clear(); });
}

void Platform::quit(int code) {
  quitCode_ = code;
  loop().quit(code);
}

void Platform::dispatch(std::string_view what, const std::function<void()>& work) {
  try {
    work();
  } catch (...) {
    reportUnhandled(std::current_exception(), what);
  }
  gFailingHandler.clear();
}

void Platform::reportUnhandled(std::exception_ptr error, std::string_view where) {
  std::string message;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "unknown exception";
  }
  const std::string handler = gFailingHandler.empty() ? std::string(where) : gFailingHandler;
  gFailingHandler.clear();
  reportError("unhandled exception in " + handler + ": " + message);
}

void Platform::reportError(std::string_view line) {
  if (options_.errorSink) options_.errorSink(line);
  else say(line);
}

}  // namespace plat
