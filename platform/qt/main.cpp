// The process entry: Qt's application and loop, the platform, the view; then
// the program's own start-up.
#include <QApplication>

#include <filesystem>
#include <system_error>

#include "platform/audio/output.h"
#include "platform/core/entry.h"
#include "platform/core/platform.h"
#include "platform/core/say.h"
#include "platform/core/steady_clock.h"
#include "platform/qt/display_check.h"
#include "platform/qt/qt_loop.h"
#include "platform/qt/qt_view.h"

namespace {

// The resource store lies beside the executable.
std::filesystem::path resourceDir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path("resources") : exe.parent_path() / "resources";
}

}  // namespace

int main(int argc, char** argv) {
  plat::qt::DisplayCheck display;
  if (const auto& why = display.missing()) {
    plat::say(*why);
    return 1;
  }
  QApplication qtApp(argc, argv);
  display.release();                               // Qt is connected now
  QApplication::setQuitOnLastWindowClosed(false);  // the program decides when to quit

  plat::SteadyClock systemClock;
  plat::audio::AudioSystem audio = plat::audio::openAudio(systemClock);
  plat::qt::QtLoop loop(*audio.clock);
  std::error_code ec;
  plat::Platform::Options options;
  options.loop = &loop;
  options.audio = audio.engine.get();
  options.resourceDir = resourceDir();
  options.workingDir = std::filesystem::current_path(ec);
  plat::Platform platform(options);
  audio.engine->prefetch(options.resourceDir / "sound");
  plat::qt::QtView view(platform);
  platform.setWindowObserver(&view);

  const int status = app::Main(platform);
  platform.setWindowObserver(nullptr);
  return status;
}
