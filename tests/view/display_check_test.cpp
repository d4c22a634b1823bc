// The display check before Qt starts: which environments it lets through to
// Qt (in Qt's order of platforms), and the one line it gives otherwise.

#include "platform/qt/display_check.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Runs a table of environments through the display check and compares its answer with the exact
// text expected, or with no text where Qt may start. A real listening Unix socket in a temporary
// folder plays the display that answers, while names with no socket behind them play the dead
// ones. Each case starts from cleared variables, so neither the developer's own session nor the
// case before it can change the result. The process's environment is shared state, so the saved
// values must be taken before the first clear.
constexpr const char* kVariables[] = {"QT_QPA_PLATFORM", "DISPLAY",          "WAYLAND_DISPLAY",
                                      "WAYLAND_SOCKET",  "XDG_SESSION_TYPE", "XDG_RUNTIME_DIR"};

// The variables the check reads, cleared for a case and put back after.
class Environment {
 public:
  // Only variables that are set get saved; one set to an empty string is kept as such, distinct
  // from unset.
  Environment() {
    for (const char* name : kVariables)
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
  }
  ~Environment() {
    // Clearing first removes what the last case set, including variables that were unset at the
    // start and so have no saved value to overwrite them.
    clear();
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }
  void clear() {
    for (const char* name : kVariables) unsetenv(name);
  }

 private:
  // Holds copies, since the pointers from getenv may not survive later setenv and unsetenv calls.
  std::vector<std::pair<std::string, std::string>> saved_;
};

// A stand-in compositor: a socket that takes connections.
class ListeningSocket {
 public:
  explicit ListeningSocket(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying one byte less than the zeroed array holds leaves the path terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    // Nothing calls accept: the kernel completes a client's connect while the queue has room,
    // which is answer enough here.
    const bool listening =
        bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && listen(fd_, 4) == 0;
    EXPECT_TRUE(listening) << path;
  }
  ~ListeningSocket() { close(fd_); }

 private:
  int fd_ = -1;
};

TEST(DisplayCheckTest, LetsQtStartWhereAPlatformItTriesAnswersAndOtherwiseSaysWhatIsMissing) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  const auto runtime = std::filesystem::temp_directory_path() / ("qv-display-check-" + std::to_string(getpid()));
  std::filesystem::create_directories(runtime);
  const std::string live = (runtime / "qv-live").string();
  const ListeningSocket compositor(live);
  const std::string dir = runtime.string();
  const std::string end = "): cannot show the windows";
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, std::string>> variables;
    // Empty when the check should let Qt start.
    std::optional<std::string> missing;
  };
  const Case cases[] = {
      {"no display at all", {}, "no display (neither WAYLAND_DISPLAY nor DISPLAY is set" + end},
      {"a Wayland display alone", {{"WAYLAND_DISPLAY", "qv-live"}, {"XDG_RUNTIME_DIR", dir}}, std::nullopt},
      {"a Wayland display by its path", {{"WAYLAND_DISPLAY", live}}, std::nullopt},
      {"a Wayland display that does not answer",
       {{"WAYLAND_DISPLAY", "qv-dead"}, {"XDG_RUNTIME_DIR", dir}},
       "no display (cannot open Wayland display qv-dead; DISPLAY is not set" + end},
      {"neither answers",
       {{"WAYLAND_DISPLAY", "qv-dead"}, {"XDG_RUNTIME_DIR", dir}, {"DISPLAY", ":4093"}},
       "no display (cannot open Wayland display qv-dead; cannot open display :4093" + end},
      {"a Wayland display without its runtime folder",
       {{"WAYLAND_DISPLAY", "qv-live"}},
       "no display (no XDG_RUNTIME_DIR to find Wayland display qv-live in; DISPLAY is not set" + end},
      {"a Wayland session, its display unnamed",
       {{"XDG_SESSION_TYPE", "wayland"}, {"XDG_RUNTIME_DIR", dir}},
       "no display (cannot open Wayland display wayland-0; DISPLAY is not set" + end},
      {"X chosen, though Wayland would answer",
       {{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "qv-live"}, {"XDG_RUNTIME_DIR", dir}},
       "no display (DISPLAY is not set" + end},
      {"a list of platforms, the second answers",
       {{"QT_QPA_PLATFORM", "xcb;wayland:foo"}, {"WAYLAND_DISPLAY", "qv-live"}, {"XDG_RUNTIME_DIR", dir}},
       std::nullopt},
      {"Wayland chosen, a connection handed down",
       {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_SOCKET", "9"}},
       std::nullopt},
      {"a platform without a display", {{"QT_QPA_PLATFORM", "offscreen"}}, std::nullopt},
  };
  Environment environment;
  for (const Case& c : cases) {
    environment.clear();
    for (const auto& [name, value] : c.variables) setenv(name, value.c_str(), 1);
    // Built anew for each case, after its variables are in place.
    const plat::qt::DisplayCheck check;
    EXPECT_EQ(check.missing(), c.missing) << c.what;
  }
  std::filesystem::remove_all(runtime);
}

}  // namespace
