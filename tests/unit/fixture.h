#pragma once
// A headless run of the platform: a virtual clock, no view, errors collected,
// and a working folder of its own.

#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/audio/engine.h"
#include "platform/audio/output.h"
#include "platform/core/files.h"
#include "platform/core/platform.h"
#include "platform/core/virtual_loop.h"

namespace testing_support {

// A file of `bytes` zero bytes that takes no room on the disk (a disk image
// stands so in a slot's place).
inline void makeSparseFile(const std::filesystem::path& path, std::uintmax_t bytes) {
  std::ofstream{path};
  std::filesystem::resize_file(path, bytes);
}

// Bytes read (by read calls of every kind) as the kernel counts them in an
// io file of /proc: what a load reads of a file, whatever the machine's
// speed.
inline std::uint64_t bytesReadAsCountedIn(const char* ioFile) {
  std::ifstream io(ioFile);
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}
inline std::uint64_t bytesReadByThisThread() { return bytesReadAsCountedIn("/proc/thread-self/io"); }
inline std::uint64_t bytesReadByTheProcess() { return bytesReadAsCountedIn("/proc/self/io"); }

// A new empty folder, removed when the object goes. ctest runs every test in
// a process of its own, side by side, so no two tests may share a folder.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& stem = "qv418-test") {
    std::string dir = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
    if (!mkdtemp(dir.data())) throw std::runtime_error("no scratch folder");
    // By its real path: a store sweeps no folder reached through a link.
    path_ = std::filesystem::canonical(dir);
  }
  ~ScratchFolder() {
    std::error_code ec;
    // Give back permissions a test took away, so the whole tree goes.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->is_directory(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ec);
    std::filesystem::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A file as an interrupted store leaves it, long before the store that
// finds it: older than anything being written now.
inline void writeLeftover(const std::filesystem::path& path, const std::string& bytes = "x") {
  std::ofstream(path, std::ios::binary) << bytes;
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
}

// This thread sees the file system as an unprivileged user while the object
// lives: root's file system user becomes "nobody", which drops its power to
// read and search any folder, so that a folder of mode 000 stops a look-up
// as it stops every other user. A user other than root is one already.
class AsAnotherUser {
 public:
  static constexpr uid_t kNobody = 65534;
  AsAnotherUser() {
    if (::geteuid() != 0) return;
    ::setfsgid(kNobody);
    ::setfsuid(kNobody);
    // setfsuid tells of no failure: asked for no change, it answers the user.
    dropped_ = ::setfsuid(static_cast<uid_t>(-1)) == kNobody;
    if (!dropped_) ::setfsgid(0);
  }
  ~AsAnotherUser() {
    if (!dropped_) return;
    ::setfsuid(0);
    ::setfsgid(0);
  }
  AsAnotherUser(const AsAnotherUser&) = delete;
  AsAnotherUser& operator=(const AsAnotherUser&) = delete;
  // False for a root that could not give its powers up.
  bool unprivileged() const { return dropped_ || ::geteuid() != 0; }

 private:
  bool dropped_ = false;
};

// A test's platform: its loop and audio, the built resources, a scratch
// working folder, and every error line kept in `errors`.
inline plat::Platform::Options platformOptions(plat::EventLoop& loop, plat::AudioEngine& audio,
                                               const ScratchFolder& scratch, std::vector<std::string>& errors) {
  plat::Platform::Options o;
  o.loop = &loop;
  o.audio = &audio;
  o.resourceDir = QV_RESOURCE_DIR;
  o.workingDir = scratch.path();
  o.errorSink = [&errors](std::string_view line) { errors.emplace_back(line); };
  return o;
}

class PlatformTest : public ::testing::Test {
 protected:
  PlatformTest() : platform_(options()) {}

  // Lets every store reach the disk and delivers its report, as the loop's
  // next turn would.
  void settleStores() {
    plat::TextOutputStream::awaitSyncs();
    loop_.turn();
  }

  // Renders the output up to the virtual clock's present.
  void renderToNow() { output_.renderUntilTime(loop_.now()); }

  // The platform's working folder: relative file names resolve here.
  const std::filesystem::path& workingDir() const { return scratch_.path(); }

  plat::Platform::Options options() { return platformOptions(loop_, engine_, scratch_, errors_); }

  ScratchFolder scratch_;
  plat::VirtualLoop loop_;
  plat::audio::MixerEngine engine_{44100};
  plat::audio::OfflineOutput output_{engine_.mixer()};
  std::vector<std::string> errors_;
  plat::Platform platform_;
};

}  // namespace testing_support
