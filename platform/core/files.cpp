#include "platform/core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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

std::unique_ptr<TextInputStream> TextInputStream::open(const FolderItem& item) {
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
  return std::unique_ptr<TextInputStream>(new TextInputStream(fd));
}

TextInputStream::~TextInputStream() { ::close(fd_); }

int TextInputStream::nextByte() {
  if (pos_ == len_) {
    if (ended_ || total_ >= kMaxFileBytes) {
      ended_ = true;
      return -1;
    }
    ssize_t n;
    do {
      n = ::read(fd_, buffer_, std::min(sizeof buffer_, kMaxFileBytes - total_));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      if (n < 0) failed_ = true;
      ended_ = true;
      return -1;
    }
    pos_ = 0;
    len_ = static_cast<std::size_t>(n);
    total_ += len_;
  }
  return static_cast<unsigned char>(buffer_[pos_++]);
}

std::string TextInputStream::readLine() {
  std::string line;  // a fresh line every time: nothing of the last one stays
  for (;;) {
    const int c = nextByte();
    if (c < 0 || c == '\n') return line;
    if (c == '\r') {
      // CR alone or CR LF: one line end either way.
      const int next = nextByte();
      if (next >= 0 && next != '\n') --pos_;
      return line;
    }
    if (line.size() < kMaxLineBytes) line.push_back(static_cast<char>(c));
  }
}

bool TextInputStream::atEnd() {
  if (pos_ < len_) return false;
  if (nextByte() < 0) return true;
  --pos_;
  return false;
}

// ---- writing ----

std::unique_ptr<TextOutputStream> TextOutputStream::create(const FolderItem& item) {
  const std::filesystem::path& target = item.path();
  // A new file gets the usual permissions; a replaced one keeps its own.
  unsigned mode = 0644;
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) {
    // A read-only file is the user's word that it must not be replaced,
    // even for a user the system would let replace it.
    if (!S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) == 0) return nullptr;
    mode = st.st_mode & 07777;
  }
  std::string temp = (target.parent_path() / ("." + target.filename().string() + ".new-XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return nullptr;
  return std::unique_ptr<TextOutputStream>(new TextOutputStream(target, temp, fd, mode));
}

TextOutputStream::TextOutputStream(std::filesystem::path target, std::filesystem::path temp, int fd, unsigned mode)
    : target_(std::move(target)), temp_(std::move(temp)), fd_(fd), mode_(mode) {}

TextOutputStream::~TextOutputStream() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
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
  writeAll(line.data(), line.size());
  writeAll("\n", 1);
}

bool TextOutputStream::commit() {
  if (fd_ < 0) return false;
  if (!failed_ && ::fchmod(fd_, static_cast<mode_t>(mode_)) != 0) failed_ = true;
  if (!failed_ && ::fsync(fd_) != 0) failed_ = true;
  if (::close(fd_) != 0) failed_ = true;
  fd_ = -1;
  if (failed_ || ::rename(temp_.c_str(), target_.c_str()) != 0) {
    failed_ = true;
    ::unlink(temp_.c_str());
    temp_.clear();
    return false;
  }
  temp_.clear();
  return true;
}

}  // namespace plat
