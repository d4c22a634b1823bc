#include "platform/core/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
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
#include <set>
#include <system_error>
#include <thread>

#include "platform/core/platform.h"

namespace plat {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTempMark = ".new-";
constexpr std::string_view kTempLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t kTempSuffix = 6;
// Links followed in a row, as the system follows them when it opens a name:
// a chain a load can read, a store can write, and a longer one neither.
constexpr int kMaxLinks = 40;

// The file a store replaces: the item itself, or the end of its chain of
// symbolic links, so that the link stays and its target gets the new text.
// Nothing when the chain does not end (a loop, or one too long).
std::optional<fs::path> storeTarget(const fs::path& item) {
  fs::path at = item;
  for (int hops = 0;; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(at, ec))) return at;
    if (hops == kMaxLinks) return std::nullopt;
    const fs::path to = fs::read_symlink(at, ec);
    if (ec) return std::nullopt;
    at = to.is_absolute() ? to : at.parent_path() / to;
  }
}

// One name for the file a store replaces, however it was reached: a load
// through a link waits for a store through another.
std::string storeKey(const fs::path& item) {
  const std::optional<fs::path> target = storeTarget(item);
  if (!target) return {};
  std::error_code ec;
  const fs::path folder = fs::weakly_canonical(target->parent_path(), ec);
  return ((ec ? target->parent_path() : folder) / target->filename()).string();
}

// A store handed to the sync thread.
struct Store {
  int fd;
  fs::path temp, target;
  std::string key, bytes;
  std::function<void(bool)> done;
  EventLoop* loop;  // where `done` runs
};

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The folder's entry for the renamed file, to the disk. A folder this user
// may write but not open, or a file system that cannot sync a folder, has
// no sync to give; a sync that fails on the disk is a failed store.
bool syncFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
  ::close(fd);
  return synced;
}

// Write, sync, rename, sync the folder: the new file's data is on the disk
// before its name is the target's. The file stays open, and so locked,
// until after the rename.
bool perform(Store& s) {
  bool stored = writeAll(s.fd, s.bytes) && ::fsync(s.fd) == 0 && ::rename(s.temp.c_str(), s.target.c_str()) == 0;
  if (!stored) ::unlink(s.temp.c_str());
  if (::close(s.fd) != 0) stored = false;
  return stored && syncFolder(s.target.parent_path());
}

class Syncer;
Syncer& syncer();

// Runs the stores in the order of their commits on a thread that lives while
// there are stores to run, and hands their reports to the event loop that
// made them. With no store under way there is no thread (a child of a fork
// starts its own). Whatever is queued at exit is stored before the process
// ends.
class Syncer {
 public:
  ~Syncer() { awaitIdle(); }

  void add(std::unique_ptr<Store> store) {
    std::unique_lock lock(mutex_);
    pending_.insert(store->key);
    queue_.push_back(std::move(store));
    if (running_) return;
    running_ = true;
    try {
      std::thread([this] { run(); }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: the store runs here, in order all the same.
      lock.unlock();
      run();
    }
  }

  void awaitIdle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !running_; });
  }

  // Waits for the stores into the item, then runs every report that is in.
  void settle(const fs::path& item) {
    std::unique_lock lock(mutex_);
    if (!pending_.empty()) {
      lock.unlock();
      const std::string key = storeKey(item);
      lock.lock();
      changed_.wait(lock, [&] { return !pending_.contains(key); });
    }
    const bool due = !reports_.empty();
    lock.unlock();
    if (due) deliver();
  }

  // The reports in, in the order of their stores.
  void deliver() {
    std::deque<Report> reports;
    {
      std::lock_guard lock(mutex_);
      reports.swap(reports_);
    }
    for (Report& r : reports) r.done(r.stored);
  }

  void dropReports() {
    std::lock_guard lock(mutex_);
    reports_.clear();
  }

 private:
  struct Report {
    std::function<void(bool)> done;
    bool stored;
  };

  void run() {
    std::unique_lock lock(mutex_);
    while (!queue_.empty()) {
      const std::unique_ptr<Store> store = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      const bool stored = perform(*store);
      lock.lock();
      pending_.erase(pending_.find(store->key));
      if (store->done) reports_.push_back({std::move(store->done), stored});
      changed_.notify_all();
      if (store->loop) {
        // Still running: the loop outlives a wait for the idle syncer.
        lock.unlock();
        store->loop->post([] { syncer().deliver(); });
        lock.lock();
      }
    }
    running_ = false;
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Store>> queue_;
  std::multiset<std::string> pending_;  // the keys of the stores not yet done
  std::deque<Report> reports_;
  bool running_ = false;
};

Syncer& syncer() {
  static Syncer s;
  return s;
}

}  // namespace

FolderItem FolderItem::get(std::string_view relativeName) {
  return FolderItem(platform().workingDir() / std::string(relativeName));
}

FolderItem::Presence FolderItem::presence() const {
  syncer().settle(path_);
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0) return Presence::There;
  // A name that cannot be there; anything else (a folder on the way this
  // user may not search, a loop of links) leaves the question open.
  return errno == ENOENT || errno == ENOTDIR ? Presence::Absent : Presence::Unknown;
}

bool FolderItem::isFolder() const {
  std::error_code ec;
  return fs::is_directory(path_, ec);
}

bool FolderItem::isRegularFile() const {
  syncer().settle(path_);
  std::error_code ec;
  return fs::is_regular_file(path_, ec);
}

// ---- reading ----

std::unique_ptr<TextInputStream> TextInputStream::open(const FolderItem& item, std::size_t maxBytes) {
  syncer().settle(item.path());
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

// ".pattern3.new-Ab3xYz": a dot, one of the folder's own names, the mark and
// six letters or digits, as makeTemp names a new file.
bool isOwnTemp(std::string_view name, const TextOutputStream::OwnNames& ownNames) {
  if (name.size() <= 1 + kTempMark.size() + kTempSuffix || name[0] != '.') return false;
  if (name.substr(name.size() - kTempSuffix).find_first_not_of(kTempLetters) != std::string_view::npos) return false;
  const std::string_view stem = name.substr(1, name.size() - 1 - kTempSuffix);
  return stem.ends_with(kTempMark) && ownNames(stem.substr(0, stem.size() - kTempMark.size()));
}

// The folder opened for reading, step by step along its path, with no
// symbolic link anywhere on the way; -1 when one is met (or "..", or a step
// that cannot be opened).
int openFolderWithoutLinks(const fs::path& folder) {
  int fd = ::open(folder.is_absolute() ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (const fs::path& step : folder.relative_path()) {
    if (fd < 0) return -1;
    if (step.empty() || step == ".") continue;
    // A link opened with O_NOFOLLOW and O_PATH is no folder: ENOTDIR.
    const int next = step == ".." ? -1 : ::openat(fd, step.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  if (fd < 0) return -1;
  const int readable = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::close(fd);
  return readable;
}

// True when no one else holds a lock of any kind on the file: a flock(2)
// lock, a POSIX record lock (lockf, fcntl) or an open-file-description
// lock; the last two are seen as they conflict with an open-file-description
// lock. The descriptor then holds an exclusive flock and a read lock on the
// whole file until it is closed, so that another's write lock cannot come
// in between; a write lock, which a file open for reading cannot take, is
// only asked about. Where the file system keeps no locks, nothing is known:
// locked.
bool lockedByNoOne(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
  struct flock hold {};
  hold.l_type = F_RDLCK;
  hold.l_whence = SEEK_SET;  // from 0, to the end whatever it becomes
  if (::fcntl(fd, F_OFD_SETLK, &hold) != 0) return false;
  struct flock ask {};
  ask.l_type = F_WRLCK;
  ask.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_GETLK, &ask) == 0 && ask.l_type == F_UNLCK;
}

// A leftover has not been written to for this long: a file of the name that
// something is writing now is not one.
constexpr std::chrono::seconds kLeftoverAge = std::chrono::minutes(10);

bool untouchedFor(const struct stat& st, std::chrono::seconds age) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec - st.st_mtim.tv_sec >= age.count();
}

// Removes the new files that an interrupted store of this program left in
// the folder, and only what is plainly one: a file under an own new file's
// name, regular, of the running user, with no other name, not written to
// for ten minutes and locked by no one in any way (a store under way holds
// a lock on its new file). A folder reached through a symbolic link may be
// anyone's, and a look-alike that fails any test may be another program's:
// either stays, which costs a few bytes, where a wrong removal loses data.
void sweepStaleTemps(const fs::path& folder, const TextOutputStream::OwnNames& ownNames) {
  const int dirFd = openFolderWithoutLinks(folder);
  if (dirFd < 0) return;
  DIR* const dir = ::fdopendir(dirFd);
  if (!dir) {
    ::close(dirFd);
    return;
  }
  const int at = ::dirfd(dir);
  const uid_t me = ::geteuid();
  while (const dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (!isOwnTemp(name, ownNames)) continue;
    const int fd = ::openat(at, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {
    }, named{};
    // Locked, it is still the file of that name (not renamed away by the
    // store that has just let it go) before it goes.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == me && st.st_nlink == 1 &&
        untouchedFor(st, kLeftoverAge) && lockedByNoOne(fd) && ::fstatat(at, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == st.st_dev && named.st_ino == st.st_ino)
      ::unlinkat(at, name, 0);
    ::close(fd);
  }
  ::closedir(dir);
}

// A new file beside the target, under a name no one else holds, made with
// the mode a new file gets from the umask (and the folder's default ACL),
// and locked. A sweep passes a new file by for its age, but should one take
// it between its creation and its lock (the clock set on meanwhile), it is
// no longer in the folder, and another is made.
int makeTemp(const fs::path& target, fs::path& temp) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::uint64_t seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                         (static_cast<std::uint64_t>(::getpid()) << 32) ^ (counter++ * 0x9E3779B97F4A7C15ull);
    std::string suffix;
    for (std::size_t n = 0; n < kTempSuffix; ++n, seed /= kTempLetters.size())
      suffix.push_back(kTempLetters[seed % kTempLetters.size()]);
    temp = target.parent_path() / ("." + target.filename().string() + std::string(kTempMark) + suffix);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    // Held until after the rename (or the removal): the sweep passes it by.
    // Where the file system has no locks, no sweep can take one either.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_nlink > 0) return fd;
    ::close(fd);
  }
  return -1;
}

}  // namespace

std::unique_ptr<TextOutputStream> TextOutputStream::create(const FolderItem& item, const OwnNames& ownNames) {
  const std::optional<fs::path> resolved = storeTarget(item.path());
  if (!resolved) return nullptr;
  const fs::path& target = *resolved;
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
  if (target == item.path()) sweepStaleTemps(target.parent_path(), ownNames);
  fs::path temp;
  const int fd = makeTemp(target, temp);
  if (fd < 0) return nullptr;
  if (old) {
    // The replacement keeps the old file's mode, and its owner where the
    // system allows it.
    if (::fchmod(fd, old->st_mode & 07777) != 0) {
      ::unlink(temp.c_str());
      ::close(fd);
      return nullptr;
    }
    [[maybe_unused]] const int kept = ::fchown(fd, old->st_uid, old->st_gid);
  }
  return std::unique_ptr<TextOutputStream>(new TextOutputStream(target, temp, fd));
}

TextOutputStream::TextOutputStream(fs::path target, fs::path temp, int fd)
    : target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}

TextOutputStream::~TextOutputStream() {
  if (fd_ < 0) return;
  ::unlink(temp_.c_str());  // before the close: locked to the last
  ::close(fd_);
}

void TextOutputStream::writeLine(std::string_view line) {
  pending_.append(line);
  pending_.push_back('\n');
}

void TextOutputStream::commit(std::function<void(bool stored)> done) {
  EventLoop* loop = done ? &platform().loop() : nullptr;
  if (fd_ < 0) {
    if (loop) loop->post([done = std::move(done)] { done(false); });
    return;
  }
  auto store = std::make_unique<Store>(
      Store{fd_, std::move(temp_), target_, storeKey(target_), std::move(pending_), std::move(done), loop});
  fd_ = -1;
  syncer().add(std::move(store));
}

void TextOutputStream::awaitSyncs() { syncer().awaitIdle(); }

void TextOutputStream::endRun() {
  syncer().awaitIdle();
  syncer().dropReports();
}

}  // namespace plat
