#include "platform/qt/display_check.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <QLibraryInfo>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace plat::qt {

namespace {

bool isSet(const char* name) { return std::getenv(name) != nullptr; }
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string::size_type from = 0;
  for (auto at = text.find(separator); at != std::string::npos; at = text.find(separator, from)) {
    parts.push_back(text.substr(from, at - from));
    from = at + 1;
  }
  parts.push_back(text.substr(from));
  return parts;
}

// The platforms Qt tries, in its order (QGuiApplication's rule in Qt 6):
// those QT_QPA_PLATFORM lists, each with its arguments after a colon; else
// Wayland first where WAYLAND_DISPLAY is set or the session is a Wayland
// one, then X.
std::vector<std::string> qtPlatforms() {
  std::vector<std::string> names;
  if (const std::string chosen = env("QT_QPA_PLATFORM"); !chosen.empty()) {
    for (const std::string& entry : split(chosen, ';')) names.push_back(entry.substr(0, entry.find(':')));
    return names;
  }
  if (isSet("WAYLAND_DISPLAY") || env("XDG_SESSION_TYPE") == "wayland") names.emplace_back("wayland");
  names.emplace_back("xcb");
  return names;
}

// Qt's Wayland platform plugins (Debian's qt6-wayland) in a folder where Qt
// looks for platform plugins.
bool waylandPluginInstalled() {
  std::vector<std::filesystem::path> folders;
  if (const std::string path = env("QT_QPA_PLATFORM_PLUGIN_PATH"); !path.empty()) folders.emplace_back(path);
  if (const std::string paths = env("QT_PLUGIN_PATH"); !paths.empty())
    for (const std::string& path : split(paths, ':')) folders.push_back(std::filesystem::path(path) / "platforms");
  folders.push_back(std::filesystem::path(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString()) / "platforms");
  for (const auto& folder : folders) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().starts_with("libqwayland")) return true;
  }
  return false;
}

bool socketAnswers(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool answers = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return answers;
}

// Why Qt's Wayland platform cannot start, or nullopt. The socket is looked
// for where libwayland's wl_display_connect(NULL) looks: WAYLAND_DISPLAY
// (wayland-0 without it), as a path or a name in XDG_RUNTIME_DIR.
std::optional<std::string> waylandMissing() {
  if (!waylandPluginInstalled()) return "Qt's Wayland plugin, qt6-wayland, is not installed";
  if (isSet("WAYLAND_SOCKET")) return std::nullopt;  // a connection handed down, for Qt to take
  const std::string name = isSet("WAYLAND_DISPLAY") ? env("WAYLAND_DISPLAY") : "wayland-0";
  std::string path = name;
  if (!name.starts_with('/')) {
    const std::string runtimeDir = env("XDG_RUNTIME_DIR");
    if (!runtimeDir.starts_with('/')) return "no XDG_RUNTIME_DIR to find Wayland display " + name + " in";
    path = runtimeDir + "/" + name;
  }
  if (socketAnswers(path)) return std::nullopt;
  return "cannot open Wayland display " + name;
}

std::string joined(const std::vector<std::string>& reasons) {
  std::string text;
  for (const std::string& reason : reasons) text += (text.empty() ? "" : "; ") + reason;
  return text;
}

}  // namespace

DisplayCheck::DisplayCheck() {
  std::vector<std::string> reasons;
  for (const std::string& platform : qtPlatforms()) {
    if (platform.starts_with("wayland")) {
      const auto missing = waylandMissing();
      if (!missing) return;
      reasons.push_back(*missing);
    } else if (platform.starts_with("xcb")) {
      const std::string display = env("DISPLAY");
      if (display.empty()) {
        // Where Qt chose the platforms and tried no Wayland display, either
        // variable would have done.
        const bool xAlone = reasons.empty() && env("QT_QPA_PLATFORM").empty();
        reasons.emplace_back(xAlone ? "neither WAYLAND_DISPLAY nor DISPLAY is set" : "DISPLAY is not set");
        continue;
      }
      // The same connection Qt's xcb platform would open.
      connection_ = xcb_connect(nullptr, nullptr);
      if (xcb_connection_has_error(connection_) == 0) return;
      release();
      reasons.push_back("cannot open display " + display);
    } else {
      return;  // a platform that needs no display, such as offscreen
    }
  }
  missing_ = "no display (" + joined(reasons) + "): cannot show the windows";
}

void DisplayCheck::release() {
  if (connection_) xcb_disconnect(connection_);
  connection_ = nullptr;
}

}  // namespace plat::qt
