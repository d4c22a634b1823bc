#include "platform/core/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/core/platform.h"

namespace plat {

FolderItem FolderItem::get(std::string_view relativeName) {
  return FolderItem(platform().workingDir() / std::string(relativeName));
}

bool FolderItem::exists() const {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path_, ec)) && !ec;
}

bool FolderItem::isFolder() const {
  std::error_code ec;
  return std::filesystem::is_directory(path_, ec);
}

bool FolderItem::isRegularFile() const {
  std::error_code ec;
  return std::filesystem::is_regular_file(path_, ec);
}

// ---- reading ----

std::unique_ptr<TextInputStream> TextInputStream::open(const FolderItem& item, std::size_t maxBytes) {
  // O_NONBLOCK: opening a pipe must not wait for a writer. What was opened
  // is then checked to be a regular file, so a name swapped between a
  // check and the open cannot make the read hang.
  const int fd = ::open(item.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<TextInputStream>(new TextInputStream(fd, maxBytes));
}

TextInputStream::~TextInputStream() { ::close(fd_); }

bool TextInputStream::refill() {
  if (ended_) return false;
  if (left_ == 0) {
    // At the bound: a byte more says whether the file goes on past it.
    char probe;
    ssize_t n;
    do {
      n = ::read(fd_, &probe, 1);
    } while (n < 0 && errno == EINTR);
    beyondBound_ = n > 0;
    failed_ = failed_ || n < 0;
    ended_ = true;
    return false;
  }
  ssize_t n;
  do {
    n = ::read(fd_, buffer_, std::min(sizeof buffer_, left_));
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    failed_ = failed_ || n < 0;
    ended_ = true;
    return false;
  }
  pos_ = 0;
  len_ = static_cast<std::size_t>(n);
  left_ -= len_;
  return true;
}

std::string TextInputStream::readLine() {
  std::string line;  // a fresh line every time: nothing of the last one stays
  for (;;) {
    if (pos_ == len_ && !refill()) {
      // The line needs bytes the bound does not allow.
      if (beyondBound_) failed_ = true;
      return line;
    }
    const char* from = buffer_ + pos_;
    const std::size_t size = len_ - pos_;
    const auto* lf = static_cast<const char*>(std::memchr(from, '\n', size));
    const auto* cr = static_cast<const char*>(std::memchr(from, '\r', lf ? static_cast<std::size_t>(lf - from) : size));
    const char* end = cr ? cr : lf;  // the first line end in the buffer
    const std::size_t taken = end ? static_cast<std::size_t>(end - from) : size;
    line.append(from, std::min(taken, kMaxLineBytes - line.size()));
    if (!end) {
      pos_ = len_;
      continue;
    }
    pos_ += taken + 1;
    // CR alone or CR LF: one line end either way. An LF past the bound is
    // left for the next line to meet.
    if (*end == '\r' && (pos_ < len_ || refill()) && buffer_[pos_] == '\n') ++pos_;
    return line;
  }
}

bool TextInputStream::atEnd() { return pos_ == len_ && !refill(); }

// ---- writing ----

namespace {

constexpr std::string_view kTempMark = ".new-";
constexpr std::size_t kTempSuffix = 6;

// Links followed in a row, as the system follows them when it opens a name:
// a chain a load can read, a store can write, and a longer one neither.
constexpr int kMaxLinks = 40;

// The file a store replaces: the item itself, or the end of its chain of
// symbolic links, so that the link stays and its target gets the new text.
// Nothing when the chain does not end (a loop, or one too long).
std::optional<std::filesystem::path> storeTarget(const std::filesystem::path& item) {
  std::filesystem::path at = item;
  for (int hops = 0;; ++hops) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(at, ec))) return at;
    if (hops == kMaxLinks) return std::nullopt;
    const std::filesystem::path to = std::filesystem::read_symlink(at, ec);
    if (ec) return std::nullopt;
    at = to.is_absolute() ? to : at.parent_path() / to;
  }
}

bool isTempName(std::string_view name) {
  const std::size_t mark = name.rfind(kTempMark);
  return name.size() > 1 && name[0] == '.' && mark != std::string_view::npos && mark > 1 &&
         name.size() - mark - kTempMark.size() == kTempSuffix;
}

// Removes the new files that an interrupted store left in the folder. A
// store still writing holds a lock on its new file, so only the orphans of
// a store that ended without its rename are taken.
void sweepStaleTemps(const std::filesystem::path& folder) {
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!isTempName(name)) continue;
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
      ::unlink(it->path().c_str());
    ::close(fd);
  }
}

// A new file beside the target, under a name no one else holds, made with
// the mode a new file gets from the umask (and the folder's default ACL).
int makeTemp(const std::filesystem::path& target, std::filesystem::path& temp) {
  static std::atomic<unsigned> counter{0};
  constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::uint64_t seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                         (static_cast<std::uint64_t>(::getpid()) << 32) ^ (counter++ * 0x9E3779B97F4A7C15ull);
    std::string suffix;
    for (std::size_t n = 0; n < kTempSuffix; ++n, seed /= 62) suffix.push_back(kLetters[seed % 62]);
    temp = target.parent_path() / ("." + target.filename().string() + std::string(kTempMark) + suffix);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      // Held until the file is renamed or removed: the sweep passes it by.
      ::flock(fd, LOCK_EX);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// Syncs committed files and then their folders on a thread of its own, in
// the order of their renames, so a store never holds the event loop for the
// disk. Whatever is queued at exit is synced before the process ends. A file
// replaced again before its turn is synced as it then is: the later store
// has its own turn.
class Syncer {
 public:
  ~Syncer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void add(const std::filesystem::path& file) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(file);
      if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    wake_.notify_all();
  }

  void waitIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      const std::filesystem::path file = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      lock.unlock();
      syncPath(file, O_RDONLY);
      syncPath(file.parent_path(), O_RDONLY | O_DIRECTORY);
      lock.lock();
      busy_ = false;
      if (queue_.empty()) idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  static void syncPath(const std::filesystem::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
  }

  std::deque<std::filesystem::path> queue_;
  bool busy_ = false, stopping_ = false;
  std::thread thread_;
};

Syncer& syncer() {
  static Syncer s;
  return s;
}

}  // namespace

std::unique_ptr<TextOutputStream> TextOutputStream::create(const FolderItem& item) {
  const std::optional<std::filesystem::path> resolved = storeTarget(item.path());
  if (!resolved) return nullptr;
  const std::filesystem::path& target = *resolved;
  std::optional<struct stat> old;
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) {
    // A file without any write bit is read-only by the user's word, even for
    // root, whom the system would let replace it. Otherwise the system says
    // whether this user (as the process acts) may write it.
    if (!S_ISREG(st.st_mode) || (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
        ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
      return nullptr;
    old = st;
  } else if (errno != ENOENT) {
    return nullptr;
  }
  sweepStaleTemps(target.parent_path());
  std::filesystem::path temp;
  const int fd = makeTemp(target, temp);
  if (fd < 0) return nullptr;
  if (old) {
    // The replacement keeps the old file's mode, and its owner where the
    // system allows it.
    if (::fchmod(fd, old->st_mode & 07777) != 0) {
      ::close(fd);
      ::unlink(temp.c_str());
      return nullptr;
    }
    [[maybe_unused]] const int kept = ::fchown(fd, old->st_uid, old->st_gid);
  }
  return std::unique_ptr<TextOutputStream>(new TextOutputStream(target, temp, fd));
}

TextOutputStream::TextOutputStream(std::filesystem::path target, std::filesystem::path temp, int fd)
    : target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}

TextOutputStream::~TextOutputStream() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
  if (fd_ >= 0) ::close(fd_);
}

void TextOutputStream::writeAll(const char* data, std::size_t size) {
  while (!failed_ && size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed_ = true;
      return;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void TextOutputStream::writeLine(std::string_view line) {
  // Gathered, so a file is a few writes, not two for every line.
  pending_.append(line);
  pending_.push_back('\n');
  if (pending_.size() >= kWriteChunk) flush();
}

void TextOutputStream::flush() {
  writeAll(pending_.data(), pending_.size());
  pending_.clear();
}

bool TextOutputStream::commit() {
  if (fd_ < 0) return false;
  flush();
  if (::close(fd_) != 0) failed_ = true;
  fd_ = -1;
  if (failed_ || ::rename(temp_.c_str(), target_.c_str()) != 0) {
    failed_ = true;
    ::unlink(temp_.c_str());
    temp_.clear();
    return false;
  }
  temp_.clear();
  syncer().add(target_);
  return true;
}

void TextOutputStream::awaitSyncs() { syncer().waitIdle(); }

}  // namespace plat
