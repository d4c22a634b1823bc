#pragma once
// Folder items and text streams: the program's only files are small text
// files (pattern files, bassline files) found by relative name from the
// working folder taken at start-up.
//
// Reading never blocks and never trusts the file: only a regular file is
// opened (a folder or a pipe in its place is a file that cannot be opened),
// lines may end in LF, CRLF or a lone CR, an overlong line keeps only its
// first bytes (the rest of it is skipped, the lines after it are read), and
// reading past the end gives empty lines. Reading is bounded in all, not
// only per line: a stream reads no more of the file than the bound its
// opener gives, in large blocks, and a line that has not ended within the
// bound fails the stream. So a file of any size (a disk image behind a
// link) is read, or refused, in the time its bound takes.
//
// Writing replaces a file atomically: the lines go to a new file beside it,
// which is written, synced to the disk and only then renamed over the old
// one, after which the folder is synced. That work runs on a thread of its
// own, in the order of the stores, so a store never holds the event loop for
// the disk; the store's report reaches the event loop once it has really
// happened. A failed store leaves the old file as it was. A symbolic link
// stays: its target is replaced, in the target's folder. The new file is
// locked from its creation through its rename, so no other store's sweep of
// leftovers can take it. A look-up of a file from the event loop (presence,
// isRegularFile, open) waits for a store into it still under way, and
// delivers the reports of stores that have happened, so a load sees the
// last store and follows its report.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

class FolderItem {
 public:
  // A bare relative name, resolved against the platform's working folder.
  static FolderItem get(std::string_view relativeName);
  explicit FolderItem(std::filesystem::path path) : path_(std::move(path)) {}

  FolderItem child(std::string_view name) const { return FolderItem(path_ / std::string(name)); }
  const std::filesystem::path& path() const { return path_; }

  // Whether there is anything of the name (a link to nothing is there):
  // Unknown when the system cannot tell, as for a name in a folder that
  // this user may not search.
  enum class Presence { There, Absent, Unknown };
  Presence presence() const;
  // Without throwing: a file system error reads as "no". presence and
  // isRegularFile first wait for a store into this item still under way.
  bool isFolder() const;
  bool isRegularFile() const;

 private:
  std::filesystem::path path_;
};

// Reads a text file line by line.
class TextInputStream {
 public:
  // Bytes kept of one line; the rest of an overlong line is skipped.
  static constexpr std::size_t kMaxLineBytes = 1024;
  // The bound for a file that must give `lines` lines: each of them at the
  // longest kept, ended by CR LF.
  static constexpr std::size_t boundForLines(std::size_t lines) { return lines * (kMaxLineBytes + 2); }

  // Nil when the item is not a regular file that can be opened for reading.
  // The stream reads at most `maxBytes` of the file: a line that needs a
  // byte past them fails the stream.
  static std::unique_ptr<TextInputStream> open(const FolderItem& item, std::size_t maxBytes);
  ~TextInputStream();
  TextInputStream(const TextInputStream&) = delete;
  TextInputStream& operator=(const TextInputStream&) = delete;

  // The next line without its ending; empty past the end of the file.
  std::string readLine();
  bool atEnd();
  // True when reading stopped on an error, or on a line that had not ended
  // within the bound; not at the end of the file.
  bool failed() const { return failed_; }

 private:
  static constexpr std::size_t kBlockBytes = 64 * 1024;
  TextInputStream(int fd, std::size_t maxBytes) : fd_(fd), left_(maxBytes) {}
  // More bytes in the buffer; false at the end of the file, on an error or
  // at the bound.
  bool refill();
  int fd_;
  std::size_t left_;  // bytes the bound still allows
  char buffer_[kBlockBytes];
  std::size_t pos_ = 0, len_ = 0;
  bool ended_ = false, failed_ = false, beyondBound_ = false;
};

// Writes a text file that replaces the item's file only when every line has
// been written and synced: lines end with LF.
class TextOutputStream {
 public:
  // The file names the program stores into one folder ("pattern1"): a new
  // file of one of them that an interrupted store left behind is swept.
  using OwnNames = std::function<bool(std::string_view name)>;

  // Nil when no new file can be made beside the item (a missing or
  // read-only folder), or when the item is there but cannot be replaced (a
  // folder, a file this user may not write, a file with no write bit at
  // all). A new file takes the umask; a replaced one keeps its mode.
  //
  // Before it, the folder the item is in is swept of the program's own
  // leftovers and of nothing else: files named "." + an own name + ".new-"
  // + six letters or digits, regular, owned by the running user, of one
  // name, unchanged for ten minutes and locked by no one (flock, POSIX or
  // open-file-description lock). A folder reached through a symbolic link
  // (the item's own, or a link anywhere on the folder's path) may be
  // anyone's and is never swept.
  static std::unique_ptr<TextOutputStream> create(const FolderItem& item, const OwnNames& ownNames);
  ~TextOutputStream();  // abandons an uncommitted file
  TextOutputStream(const TextOutputStream&) = delete;
  TextOutputStream& operator=(const TextOutputStream&) = delete;

  void writeLine(std::string_view line);
  // Hands the lines to the sync thread, which writes them, syncs the new
  // file, renames it over the target and syncs the folder, in that order.
  // Then `done(stored)` runs on the event loop: true only when every step
  // worked. When the write, the sync or the rename fails, the target is
  // untouched. Called from the event loop, once.
  void commit(std::function<void(bool stored)> done);

  // Waits until every committed store has happened (its report may still
  // wait for the event loop's next turn).
  static void awaitSyncs();
  // As the platform ends: waits for every store and drops the reports that
  // no event loop will run now.
  static void endRun();

 private:
  TextOutputStream(std::filesystem::path target, std::filesystem::path temp, int fd);
  std::filesystem::path target_, temp_;
  std::string pending_;
  int fd_;
};

}  // namespace plat
