// Folder items and text streams: what a pattern or bassline file may hold,
// and what may stand in its place.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/file.h>

#include <fcntl.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "bassline/bassline.h"
#include "fixture.h"
#include "patterns/pattern_file.h"
#include "platform/core/files.h"

namespace {

namespace fs = std::filesystem;

// Each test works in an empty folder of its own, so it can count the entries and so notice a stray
// file. A store runs from create() through writeLine() to commit(), and its outcome arrives as a
// report on the event loop, which the commit() helper waits for.
class FilesTest : public testing_support::PlatformTest {
 protected:
  fs::path dir_ = workingDir() / "files";
  void SetUp() override { fs::create_directories(dir_); }
  // The temporary stream is destroyed at the end of its statement, so the bytes are written and
  // the file closed before the path is returned. An existing file is truncated.
  fs::path write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return dir_ / name;
  }
  // Reads the raw bytes without TextInputStream, so line ends are seen as stored and the class
  // under test does not check itself.
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // More than any row's file: these rows are about lines, not the bound.
  static constexpr std::size_t kRoomy = 4 << 20;
  // Always asks for n lines, even past the end, where a read gives an empty string. The failed
  // flag is taken after the last read, because it depends on how far these reads had to go. If the
  // file does not open, the result is empty.
  std::vector<std::string> readLines(const fs::path& p, int n, std::size_t bound = kRoomy, bool* failed = nullptr) {
    auto in = plat::TextInputStream::open(plat::FolderItem(p), bound);
    EXPECT_NE(in, nullptr);
    std::vector<std::string> lines;
    for (int i = 0; in && i < n; ++i) lines.push_back(in->readLine());
    if (failed) *failed = in && in->failed();
    return lines;
  }
  // A store into a bank folder, as the pattern store makes it.
  static std::unique_ptr<plat::TextOutputStream> create(const fs::path& p) {
    // The predicate says which file names belong to this kind of store, and with that whose
    // leftovers the store may sweep from the folder.
    return plat::TextOutputStream::create(plat::FolderItem(p), patterns::isPatternFileName);
  }
  // Commits, and waits for the report as the event loop gets it.
  bool commit(plat::TextOutputStream& out) {
    // Empty until a report comes, which tells a store that never reported from one that reported
    // failure.
    std::optional<bool> stored;
    // The callback refers to a local variable, so the report has to be delivered before this
    // function returns.
    out.commit([&stored](bool s) { stored = s; });
    // The order matters: the report is queued once the sync is done, and a turn of the loop before
    // that would find nothing to deliver.
    plat::TextOutputStream::awaitSyncs();
    loop_.turn();
    EXPECT_TRUE(stored.has_value()) << "no report on the event loop";
    return stored.value_or(false);
  }
  // Counts hidden files as well, since a directory iterator leaves out only the dot and dot-dot
  // entries. A store's new file has a leading dot and would be counted.
  std::size_t entries(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
  }
};

struct ReadCase {
  const char* what;
  std::string bytes;
  std::vector<std::string> lines;  // the first five reads
};

TEST_F(FilesTest, LinesEndInLfCrlfOrCrAndReadEmptyPastTheEnd) {
  const std::string longLine(5000, 'x');
  const std::string hugeLine(1'500'000, '0');
  // In "1\r\r\n2" the first CR ends "1", the second joins the LF to end an empty line, and "2"
  // follows. The NUL rows give their length because a plain string constructor stops at the NUL,
  // and their literals are split so that the digit after \0 does not become part of the escape.
  const std::vector<ReadCase> cases = {
      {"LF", "1\n0\n1\n", {"1", "0", "1", "", ""}},
      {"CRLF", "1\r\n0\r\n", {"1", "0", "", "", ""}},
      {"CR", "1\r0\r1", {"1", "0", "1", "", ""}},
      {"mixed, no final newline", "a\r\nb\rc\nd", {"a", "b", "c", "d", ""}},
      {"empty lines are lines", "\n\n1\n", {"", "", "1", "", ""}},
      {"CR then LF in the next read", "1\r\r\n2", {"1", "", "2", "", ""}},
      {"empty file", "", {"", "", "", "", ""}},
      {"an overlong line keeps its first bytes",
       longLine + "\n2\n",
       {longLine.substr(0, plat::TextInputStream::kMaxLineBytes), "2", "", "", ""}},
      {"a 1.5 MB line: its excess is dropped, not the rest of the file",
       hugeLine + "\n1\n1\n",
       {hugeLine.substr(0, plat::TextInputStream::kMaxLineBytes), "1", "1", "", ""}},
      {"a NUL byte is a byte",
       std::string("1\0"
                   "2\n3",
                   5),
       {std::string("1\0"
                    "2",
                    3),
        "3", "", "", ""}},
  };
  // Five reads for every row, so the shorter files are also read past their end, where each
  // further read must give an empty line.
  for (const auto& c : cases) EXPECT_EQ(readLines(write("f", c.bytes), 5), c.lines) << c.what;
}

TEST_F(FilesTest, OnlyARegularFileOpensAndNothingHangs) {
  const auto open = [](const fs::path& p) { return plat::TextInputStream::open(plat::FolderItem(p), kRoomy); };
  EXPECT_EQ(open(dir_ / "absent"), nullptr);
  EXPECT_EQ(open(dir_), nullptr) << "a folder";
  // An ordinary open of a pipe for reading blocks until a writer comes, and there is none here, so
  // a wrong open would hang the test rather than fail it.
  ASSERT_EQ(mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(open(dir_ / "pipe"), nullptr) << "a pipe, and no wait for a writer";
  // The kind of file has to be judged after links are followed: this link is refused for the pipe
  // behind it, while the one to a plain file opens.
  fs::create_symlink(dir_ / "pipe", dir_ / "link-to-pipe");
  EXPECT_EQ(open(dir_ / "link-to-pipe"), nullptr);
  write("plain", "1\n");
  fs::create_symlink(dir_ / "plain", dir_ / "link-to-plain");
  EXPECT_NE(open(dir_ / "link-to-plain"), nullptr);
}

TEST_F(FilesTest, RelativeNamesResolveInTheWorkingFolder) {
  const auto item = plat::FolderItem::get("Pattern Files").child("b1").child("pattern1");
  EXPECT_EQ(item.path(), workingDir() / "Pattern Files" / "b1" / "pattern1");
}

TEST_F(FilesTest, AStoreReplacesTheFileWholeWithLfLines) {
  write("target", "old\n");
  // Differs from the 0644 a new file commonly gets, so a mode that was not carried over to the
  // replacement would show.
  fs::permissions(dir_ / "target", fs::perms(0640));
  auto out = create(dir_ / "target");
  ASSERT_NE(out, nullptr);
  out->writeLine("1");
  out->writeLine("0");
  EXPECT_EQ(slurp(dir_ / "target"), "old\n") << "nothing changes before the commit";
  ASSERT_TRUE(commit(*out));
  EXPECT_EQ(slurp(dir_ / "target"), "1\n0\n");
  EXPECT_EQ(fs::status(dir_ / "target").permissions() & fs::perms::all, fs::perms(0640)) << "its mode is kept";
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "no file is left beside it";

  // There is no old file here, so this takes the path where create() has nothing to replace and no
  // mode to copy.
  auto fresh = create(dir_ / "new");
  fresh->writeLine("x");
  ASSERT_TRUE(commit(*fresh));
  EXPECT_EQ(slurp(dir_ / "new"), "x\n");
}

TEST_F(FilesTest, AStoreThatCannotReplaceItsTargetLeavesItWhole) {
  write("readonly", "keep\n");
  // A rename needs write permission on the folder only, so a read-only target would be replaced
  // unless its own permission were checked first.
  fs::permissions(dir_ / "readonly", fs::perms(0444));
  EXPECT_EQ(create(dir_ / "readonly"), nullptr) << "a read-only file is not replaced, even by root";
  EXPECT_EQ(slurp(dir_ / "readonly"), "keep\n");
  fs::create_directory(dir_ / "folder");
  EXPECT_EQ(create(dir_ / "folder"), nullptr);
  EXPECT_EQ(create(dir_ / "absent" / "file"), nullptr) << "no folder is made";
  EXPECT_FALSE(fs::exists(dir_ / "absent"));

  // Abandoned without a commit: the old file stays, nothing is left.
  write("kept", "old\n");
  {
    // The inner block ends the stream's life without a commit, and its destructor has to remove
    // the new file.
    auto out = create(dir_ / "kept");
    out->writeLine("new");
  }
  EXPECT_EQ(slurp(dir_ / "kept"), "old\n");
  // The three are readonly, folder and kept.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3);
}

TEST_F(FilesTest, AWriteThatFailsIsNotCommitted) {
  // A file-size limit makes the write fail part way, as a full disk would.
  write("t", "old\n");
  auto out = create(dir_ / "t");
  ASSERT_NE(out, nullptr);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  // By default this signal ends the process. Ignored, it lets the write return an error that the
  // stream can notice.
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit tiny = saved;
  // Only the soft limit is lowered, because an unprivileged process may raise that again up to the
  // hard limit.
  tiny.rlim_cur = 8;
  setrlimit(RLIMIT_FSIZE, &tiny);
  out->writeLine(std::string(100, '1'));
  // Still under the limit, since buffered text may not reach the file until the commit. 100 digits
  // and a newline are far more than the 8 bytes allowed.
  const bool committed = commit(*out);
  // Put back before any expectation runs: the limit covers the whole process, and a test log
  // written to a file would hit it too.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);
  EXPECT_FALSE(committed);
  EXPECT_EQ(slurp(dir_ / "t"), "old\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "the new file is removed";
}

TEST_F(FilesTest, ANewFileTakesTheUmask) {
  // A new file's 0666 less the mask 027 gives 0640. The mask belongs to the process and is
  // restored straight after create(), so the commit already runs under the old one and the mode
  // must come from the time of creation.
  const mode_t saved = ::umask(027);
  auto out = create(dir_ / "new");
  ::umask(saved);
  ASSERT_NE(out, nullptr);
  out->writeLine("1");
  ASSERT_TRUE(commit(*out));
  EXPECT_EQ(fs::status(dir_ / "new").permissions() & fs::perms::all, fs::perms(0640));
}

TEST_F(FilesTest, WritePermissionIsJudgedAsTheRunningUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make files of another user that this test then runs as";
  // A folder that user may write: a refusal is then the file's own.
  const uid_t nobody = 65534;
  // Others may pass through this folder but not list it, which is enough for the child to reach
  // the files by path.
  fs::permissions(workingDir(), fs::perms(0711));
  fs::permissions(dir_, fs::perms(0777));
  write("roots", "keep\n");  // root's, 0644: its owner may write it, others not
  write("shared", "old\n");
  fs::permissions(dir_ / "shared", fs::perms(0666));
  // Giving up root cannot be undone, so a child does it. The child answers through its exit
  // status: bit 1 if root's file was not refused, bit 2 if the shared file was not stored, and 10
  // if it could not change user.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first, because after setuid the process no longer has the right to change it.
    // The child leaves by _exit, so it does not run the fixture's teardown a second time.
    if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(10);
    int result = 0;
    if (create(dir_ / "roots") != nullptr) result |= 1;
    auto out = create(dir_ / "shared");
    if (!out) result |= 2;
    else {
      out->writeLine("new");
      if (!commit(*out)) result |= 2;
    }
    ::_exit(result);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Must come before the bit tests: 10 contains the bit of value 2 and would otherwise be reported
  // as a failed store. The real results are 0 to 3.
  ASSERT_NE(WEXITSTATUS(status), 10) << "could not become the unprivileged user";
  EXPECT_FALSE(WEXITSTATUS(status) & 1) << "a store of root's file was not refused";
  EXPECT_FALSE(WEXITSTATUS(status) & 2) << "a file everyone may write was not stored";
  EXPECT_EQ(slurp(dir_ / "roots"), "keep\n");
  // A store puts a new file in place of the old one, so a replacement made by the child would
  // belong to the unprivileged user even if the bytes were the same.
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "roots").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u) << "it keeps its owner";
  EXPECT_EQ(slurp(dir_ / "shared"), "new\n");
}

TEST_F(FilesTest, AStoreThroughALinkReplacesItsTargetAndKeepsTheLink) {
  fs::create_directories(dir_ / "elsewhere");
  fs::create_directories(dir_ / "slots");
  write("elsewhere/pattern1", "old\n");
  // A relative link is resolved from the folder that holds it, here slots, and not from the
  // working folder.
  fs::create_symlink("../elsewhere/pattern1", dir_ / "slots" / "pattern1");
  auto out = create(dir_ / "slots" / "pattern1");
  ASSERT_NE(out, nullptr);
  out->writeLine("1");
  // The new file is written in the target's folder, from which alone a
  // rename over the target is atomic.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "elsewhere"), fs::directory_iterator()), 2);
  ASSERT_TRUE(commit(*out));
  // A rename onto the slot's own path would have put a plain file where the link was, and left the
  // old target unchanged.
  EXPECT_TRUE(fs::is_symlink(dir_ / "slots" / "pattern1"));
  EXPECT_EQ(fs::read_symlink(dir_ / "slots" / "pattern1"), "../elsewhere/pattern1");
  EXPECT_EQ(slurp(dir_ / "elsewhere" / "pattern1"), "1\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "elsewhere"), fs::directory_iterator()), 1);

  // Each link leads to the other, so following them never reaches a file and create() has to give
  // up.
  fs::create_symlink("loop-b", dir_ / "loop-a");
  fs::create_symlink("loop-a", dir_ / "loop-b");
  EXPECT_EQ(create(dir_ / "loop-a"), nullptr) << "a link loop";
}

// Planted in the folder before a store; false where this run cannot plant
// it (another user's file needs root).
using Plant = std::function<bool(const fs::path& file)>;

// As a store of this program that was cut short leaves it, an hour ago.
bool plainFile(const fs::path& file) {
  testing_support::writeLeftover(file);
  return true;
}

// Another program that holds the file open under a lock of its own, until
// `release` closes: a child process, which takes the lock and says so.
struct LockHolder {
  pid_t pid = -1;
  int release = -1;
};
// POSIX record locks belong to a process and never conflict within it, so a lock held by the test
// itself would go unnoticed by the sweep. One pipe tells the parent that the lock is taken, the
// other keeps the child alive and holding it.
bool holdLockInChild(const fs::path& file, int (*lock)(int fd), std::vector<LockHolder>& holders) {
  int ready[2], release[2];
  if (::pipe(ready) != 0 || ::pipe(release) != 0) return false;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    // Opened for writing too, since a POSIX write lock is refused on a descriptor that can only
    // read.
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    const char taken = fd >= 0 && lock(fd) == 0;
    if (::write(ready[1], &taken, 1) != 1) ::_exit(1);
    char end;
    // Nothing is ever sent. The read blocks until every copy of the write end is closed and then
    // returns 0. Only an interrupted read is tried again.
    while (::read(release[0], &end, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char taken = 0;
  // The parent has closed its own write end by now, so a child that dies before answering gives an
  // end of file here rather than an endless wait.
  const bool said = pid > 0 && ::read(ready[0], &taken, 1) == 1;
  ::close(ready[0]);
  // Recorded even if the lock was not taken, so that the child is still released and waited for.
  holders.push_back({pid, release[1]});
  return said && taken;
}

TEST_F(FilesTest, WhatAStoresSweepRemoves) {
  // The pattern store sweeps its bank folder, the bassline store the start
  // folder (often the user's home). A store through a slot that is a link
  // writes in the link target's folder and sweeps nothing there; nor does
  // one into a folder reached through a link.
  enum Where { Bank, Start, LinkTarget, LinkedBank, LinkAbove };
  // Descriptors that hold locks until all rows are done. Closing one would drop its lock, and the
  // file would no longer be protected when the store runs.
  std::vector<int> locks;
  std::vector<LockHolder> holders;
  // These locks belong to the open file description, not the process, so they conflict with
  // another open of the file in this same process and need no child. The zeroed length covers the
  // file to its end.
  const auto ownLock = [&locks](const fs::path& file, int kind) {
    plainFile(file);
    locks.push_back(::open(file.c_str(), O_RDWR | O_CLOEXEC));
    struct flock lock {};
    lock.l_type = static_cast<short>(kind);
    lock.l_whence = SEEK_SET;
    return ::fcntl(locks.back(), F_OFD_SETLK, &lock) == 0;
  };
  // A row plants one file, runs one store and checks whether the file has gone. The plant decides
  // the file's state, by default an old leftover with nothing to protect it.
  struct Case {
    const char* what;
    Where where;
    std::string name;
    bool removed;
    Plant plant = plainFile;
  };
  // The first rows vary the name and the folder. Most later ones keep .pattern2.new-abcdef, a name
  // the sweep would accept, so that only the file's owner, kind, age, links or locks can save it.
  // The last three vary the way the store reaches the folder.
  const std::vector<Case> cases = {
      {"a pattern store's leftover", Bank, ".pattern1.new-Ab3xYz", true},
      {"another slot's leftover", Bank, ".pattern9.new-000000", true},
      {"a bassline store's leftover", Start, ".bassline2.new-abcDEF", true},
      {"another program's file in a bank", Bank, ".notes.txt.new-abc123", false},
      {"the user's file in the start folder", Start, ".bashrc.new-qwerty", false},
      {"another in the start folder", Start, ".config.new-123456", false},
      {"a bassline name in a bank", Bank, ".bassline1.new-abcdef", false},
      {"a pattern name in the start folder", Start, ".pattern1.new-abcdef", false},
      {"a slot the program never writes", Bank, ".pattern10.new-abcdef", false},
      {"a slot written with a leading zero", Bank, ".pattern01.new-abcdef", false},
      {"a fourth bassline", Start, ".bassline4.new-abcdef", false},
      {"a suffix of five", Bank, ".pattern1.new-abc12", false},
      {"a suffix of seven", Bank, ".pattern1.new-abc1234", false},
      {"a suffix of other than letters and digits", Bank, ".pattern1.new-ab_c12", false},
      {"no leading dot", Bank, "pattern1.new-abcdef", false},
      {"a hidden file", Bank, ".hidden", false},
      {"another user's leftover", Bank, ".pattern2.new-abcdef", false,
       [](const fs::path& file) {
         // Without root the first test fails and nothing is created, so the row is skipped rather
         // than run with a file of the wrong owner.
         return ::geteuid() == 0 && plainFile(file) && ::chown(file.c_str(), 65534, 65534) == 0;
       }},
      {"a folder of that name", Bank, ".pattern2.new-abcdef", false,
       [](const fs::path& file) { return fs::create_directory(file); }},
      {"a link of that name", Bank, ".pattern2.new-abcdef", false,
       [](const fs::path& file) {
         plainFile(file.parent_path() / "linked");
         fs::create_symlink("linked", file);
         return true;
       }},
      {"a file written to within ten minutes", Bank, ".pattern2.new-abcdef", false,
       [](const fs::path& file) {
         plainFile(file);
         // Replaces the hour-old time that plainFile gave it. Nine minutes is just inside the ten
         // that protect a file.
         fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::minutes(9));
         return true;
       }},
      {"a file with a second name", Bank, ".pattern2.new-abcdef", false,
       [](const fs::path& file) {
         plainFile(file);
         fs::create_hard_link(file, file.parent_path() / "second");
         return true;
       }},
      {"a file locked as a store under way locks it (flock)", Bank, ".pattern2.new-abcdef", false,
       [&locks](const fs::path& file) {
         plainFile(file);
         // flock grants an exclusive lock even on a read-only descriptor, and it conflicts with
         // any other open of the file, including one in this process.
         locks.push_back(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
         return ::flock(locks.back(), LOCK_EX) == 0;
       }},
      {"a file another program holds under a POSIX lock (lockf)", Bank, ".pattern2.new-abcdef", false,
       [&holders](const fs::path& file) {
         return plainFile(file) && holdLockInChild(
                                       file, [](int fd) { return ::lockf(fd, F_LOCK, 0); }, holders);
       }},
      {"a file another program holds under a POSIX read lock of a part (fcntl)", Bank, ".pattern2.new-abcdef", false,
       [&holders](const fs::path& file) {
         return plainFile(file) && holdLockInChild(
                                       file,
                                       [](int fd) {
                                         // A shared lock on the single byte at offset 1. A check
                                         // that looked only at the first byte, or that asked only
                                         // whether it could read-lock the file, would miss it.
                                         struct flock lock {};
                                         lock.l_type = F_RDLCK;
                                         lock.l_whence = SEEK_SET;
                                         lock.l_start = 1;
                                         lock.l_len = 1;
                                         return ::fcntl(fd, F_SETLK, &lock);
                                       },
                                       holders);
       }},
      {"a file under an open-file-description write lock", Bank, ".pattern2.new-abcdef", false,
       [&ownLock](const fs::path& file) { return ownLock(file, F_WRLCK); }},
      {"a file under an open-file-description read lock", Bank, ".pattern2.new-abcdef", false,
       [&ownLock](const fs::path& file) { return ownLock(file, F_RDLCK); }},
      {"a pattern store's leftover in the folder a slot's link leads to", LinkTarget, ".pattern1.new-Ab3xYz", false},
      {"a pattern store's leftover in a bank folder that is a link", LinkedBank, ".pattern1.new-Ab3xYz", false},
      {"a pattern store's leftover below a link to a folder above the bank", LinkAbove, ".pattern1.new-Ab3xYz", false},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A folder tree for each row, so what one row leaves behind cannot change the next one's
    // result.
    const fs::path root = dir_ / ("row" + std::to_string(row++));
    for (const char* folder : {"bank", "start", "elsewhere"}) fs::create_directories(root / folder);
    // In these two cases the store's new file ends up in elsewhere, so the leftover is planted
    // there, where a sweep of the final folder would find it.
    const bool inElsewhere = c.where == LinkTarget || c.where == LinkedBank;
    const fs::path planted = root / (c.where == Start ? "start" : inElsewhere ? "elsewhere" : "bank") / c.name;
    if (!c.plant(planted)) {
      std::printf("not planted here: %s\n", c.what);
      continue;
    }
    std::unique_ptr<plat::TextOutputStream> out;
    if (c.where == Start) {
      out =
          plat::TextOutputStream::create(plat::FolderItem(root / "start" / "bassline1"), bassline::isBasslineFileName);
    } else if (c.where == LinkedBank) {
      fs::create_directory_symlink("elsewhere", root / "linked");
      out = create(root / "linked" / "pattern1");
    } else if (c.where == LinkAbove) {
      // The link leads to the folder it lies in, so here/bank is the same folder as bank, only
      // reached through a link above it.
      fs::create_directory_symlink(".", root / "here");
      out = create(root / "here" / "bank" / "pattern1");
    } else {
      // The link's target does not exist yet, and the store has to create it.
      if (c.where == LinkTarget) fs::create_symlink("../elsewhere/pattern1", root / "bank" / "pattern1");
      out = create(root / "bank" / "pattern1");
    }
    ASSERT_NE(out, nullptr);
    out->writeLine("1");
    ASSERT_TRUE(commit(*out));
    // symlink_status looks at the planted entry itself. A plain exists() would follow a planted
    // link and answer for its target.
    EXPECT_EQ(!fs::exists(fs::symlink_status(planted)), c.removed);
  }
  // Each child holds copies of the release ends made before it: all go first.
  for (const LockHolder& h : holders) ::close(h.release);
  for (const LockHolder& h : holders) ::waitpid(h.pid, nullptr, 0);
  for (int fd : locks) ::close(fd);

  // The new file of a store under way in the same folder stays, and that
  // store then completes.
  auto pending = create(dir_ / "pattern3");
  ASSERT_NE(pending, nullptr);
  pending->writeLine("3");
  auto out = create(dir_ / "pattern1");
  ASSERT_NE(out, nullptr);
  out->writeLine("1");
  ASSERT_TRUE(commit(*out));
  ASSERT_TRUE(commit(*pending));
  EXPECT_EQ(slurp(dir_ / "pattern3"), "3\n");
  EXPECT_EQ(slurp(dir_ / "pattern1"), "1\n");
}

TEST_F(FilesTest, StoresIntoOneFolderFromThreeThreadsNeverFail) {
  // Each store's sweep meets the others' new files at every stage: just
  // made, written, being renamed. Not one may be taken.
  constexpr int kStores = 400;
  // Counted on the three threads and therefore atomic. The other two counters change only in
  // reports, which the loop delivers on this thread, so plain integers will do.
  std::atomic<int> refused{0};
  int failed = 0, stored = 0;
  auto storeLoop = [&](const char* name) {
    for (int n = 0; n < kStores; ++n) {
      auto out = create(dir_ / name);
      if (!out) {
        ++refused;
        continue;
      }
      out->writeLine(std::to_string(n));
      // The report comes to the event loop, turned below.
      out->commit([&](bool ok) { ++(ok ? stored : failed); });
    }
  };
  std::thread first(storeLoop, "pattern1"), second(storeLoop, "pattern2"), third(storeLoop, "pattern3");
  first.join();
  second.join();
  third.join();
  // Waits only after the joins, when every commit has been issued. The one turn then delivers all
  // the reports, 1200 if no store was refused.
  plat::TextOutputStream::awaitSyncs();
  loop_.turn();
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(stored, 3 * kStores);
  // Each thread writes its own file, so its stores must land in the order they were made and the
  // last number, 399, remains.
  EXPECT_EQ(slurp(dir_ / "pattern1"), std::to_string(kStores - 1) + "\n");
  EXPECT_EQ(entries(dir_), 3u) << "no new file is left";
}

TEST_F(FilesTest, ALookUpWaitsForAStoreIntoItsFileAndFollowsItsReport) {
  write("pattern4", "old\n");
  // The look up goes by another name than the store, so the two must be matched by the file they
  // lead to and not by path.
  fs::create_symlink("pattern4", dir_ / "slot");
  std::vector<std::string> seen;
  for (int n = 0; n < 20; ++n) {
    auto out = create(dir_ / "pattern4");
    ASSERT_NE(out, nullptr);
    out->writeLine("new " + std::to_string(n));
    // Takes n by value, because the report may run after this pass of the loop has moved on.
    out->commit([&seen, n](bool ok) { seen.push_back("stored " + std::to_string(n) + (ok ? "" : " failed")); });
    // Through a link of its own, at once: the store is under way or done,
    // its report not yet delivered by the loop.
    const std::vector<std::string> lines = readLines(dir_ / "slot", 1);
    // Nothing here turns the loop, so "stored" can come before "read" only if opening the file
    // waited for the store and delivered its report. Otherwise the reports would all gather at the
    // end.
    seen.push_back("read " + lines.at(0));
  }
  plat::TextOutputStream::awaitSyncs();
  loop_.turn();
  std::vector<std::string> expected;
  for (int n = 0; n < 20; ++n) {
    expected.push_back("stored " + std::to_string(n));
    expected.push_back("read new " + std::to_string(n));
  }
  // Exact equality also catches a report delivered twice, once by the look up and again by the
  // final turn.
  EXPECT_EQ(seen, expected);
}

TEST_F(FilesTest, ReadingIsBoundedInAll) {
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t bound;
    int reads;
    std::vector<std::string> lines;
    bool failed;
  };
  // Reaching the bound is a failure only if a read needs more. From "12\r\n3\n" with a bound of 3,
  // the CR ends "12" and one read succeeds, while a second needs bytes past the bound, gives an
  // empty line and fails. A file that ends exactly at the bound, as "1\n23" does at 4, has not
  // failed.
  const std::vector<Case> cases = {
      {"lines within the bound", "1\n2\n", 4, 2, {"1", "2"}, false},
      {"a file that ends at the bound", "1\n23", 4, 3, {"1", "23", ""}, false},
      {"bytes past the lines read are never needed", "1\n2\n" + std::string(100'000, 'x'), 4, 2, {"1", "2"}, false},
      {"a line not ended within the bound", "12345678\n", 4, 1, {"1234"}, true},
      {"a line that would start past the bound", "1\n2\n3\n", 4, 3, {"1", "2", ""}, true},
      {"a CR at the bound ends its line; the next needs more", "12\r\n3\n", 3, 2, {"12", ""}, true},
      {"a CR at the bound ends the last line read", "12\r\n3\n", 3, 1, {"12"}, false},
      {"160 lines of the longest kept, in CR LF, fit their bound",
       [] {
         std::string all;
         // Each line takes its kept bytes and two for the line end, so the bound for 160 lines has
         // to allow for both CR and LF. The text after them must not count as a failure.
         for (int n = 0; n < 160; ++n) all += std::string(plat::TextInputStream::kMaxLineBytes, '1') + "\r\n";
         return all + "more";
       }(),
       plat::TextInputStream::boundForLines(160),
       160,
       {},
       false},
      {"a 1.5 MB line within a pattern file's bound",
       std::string(1'500'000, '0') + "\n1\n",
       plat::TextInputStream::boundForLines(160),
       2,
       {std::string(plat::TextInputStream::kMaxLineBytes, '0'), ""},
       true},
  };
  for (const auto& c : cases) {
    bool failed = false;
    const std::vector<std::string> lines = readLines(write("f", c.bytes), c.reads, c.bound, &failed);
    // A row without expected lines checks only the failed flag, which spares the table 160 long
    // strings.
    if (!c.lines.empty()) {
      EXPECT_EQ(lines, c.lines) << c.what;
    }
    EXPECT_EQ(failed, c.failed) << c.what;
  }
}

TEST_F(FilesTest, AChainOfFortyLinksIsFollowedAndOneMoreIsNotForLoadsAndStores) {
  write("end", "old\n");
  // Linux itself follows at most 40 links in one path, so these lengths lie on either side of that
  // limit.
  for (const int links : {40, 41}) {
    SCOPED_TRACE(std::to_string(links) + " links");
    const fs::path chain = dir_ / ("chain" + std::to_string(links));
    fs::create_directories(chain);
    fs::create_symlink("../end", chain / "link0");
    for (int n = 1; n < links; ++n)
      fs::create_symlink("link" + std::to_string(n - 1), chain / ("link" + std::to_string(n)));
    // link0 leads to the file and each later link to the one before it, so the head of a chain of
    // 40 is link39.
    const plat::FolderItem head(chain / ("link" + std::to_string(links - 1)));
    const bool loads = plat::TextInputStream::open(head, kRoomy) != nullptr;
    auto out = create(head.path());
    // Writes and commits only if create() gave a stream, so a refused store counts as false rather
    // than using a null pointer.
    const bool stores = out != nullptr && (out->writeLine("new"), commit(*out));
    EXPECT_EQ(loads, links == 40);
    EXPECT_EQ(stores, loads) << "a store follows the links a load follows";
  }
  EXPECT_EQ(slurp(dir_ / "end"), "new\n");
}

}  // namespace
