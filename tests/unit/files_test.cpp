// Folder items and text streams: what a pattern or bassline file may hold,
// and what may stand in its place.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include "fixture.h"
#include "platform/core/files.h"

namespace {

namespace fs = std::filesystem;

class FilesTest : public testing_support::PlatformTest {
 protected:
  fs::path dir_ = workingDir() / "files";
  void SetUp() override { fs::create_directories(dir_); }
  fs::path write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return dir_ / name;
  }
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> readLines(const fs::path& p, int n) {
    auto in = plat::TextInputStream::open(plat::FolderItem(p));
    EXPECT_NE(in, nullptr);
    std::vector<std::string> lines;
    for (int i = 0; in && i < n; ++i) lines.push_back(in->readLine());
    return lines;
  }
};

struct ReadCase {
  const char* what;
  std::string bytes;
  std::vector<std::string> lines;  // the first five reads
};

TEST_F(FilesTest, LinesEndInLfCrlfOrCrAndReadEmptyPastTheEnd) {
  const std::string longLine(5000, 'x');
  const std::vector<ReadCase> cases = {
      {"LF", "1\n0\n1\n", {"1", "0", "1", "", ""}},
      {"CRLF", "1\r\n0\r\n", {"1", "0", "", "", ""}},
      {"CR", "1\r0\r1", {"1", "0", "1", "", ""}},
      {"mixed, no final newline", "a\r\nb\rc\nd", {"a", "b", "c", "d", ""}},
      {"empty lines are lines", "\n\n1\n", {"", "", "1", "", ""}},
      {"CR then LF in the next read", "1\r\r\n2", {"1", "", "2", "", ""}},
      {"empty file", "", {"", "", "", "", ""}},
      {"an overlong line keeps its first bytes", longLine + "\n2\n",
       {longLine.substr(0, plat::TextInputStream::kMaxLineBytes), "2", "", "", ""}},
      {"a NUL byte is a byte", std::string("1\0" "2\n3", 5), {std::string("1\0" "2", 3), "3", "", "", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(readLines(write("f", c.bytes), 5), c.lines) << c.what;
}

TEST_F(FilesTest, OnlyARegularFileOpensAndNothingHangs) {
  EXPECT_EQ(plat::TextInputStream::open(plat::FolderItem(dir_ / "absent")), nullptr);
  EXPECT_EQ(plat::TextInputStream::open(plat::FolderItem(dir_)), nullptr) << "a folder";
  ASSERT_EQ(mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(plat::TextInputStream::open(plat::FolderItem(dir_ / "pipe")), nullptr) << "a pipe, and no wait for a writer";
  fs::create_symlink(dir_ / "pipe", dir_ / "link-to-pipe");
  EXPECT_EQ(plat::TextInputStream::open(plat::FolderItem(dir_ / "link-to-pipe")), nullptr);
  write("plain", "1\n");
  fs::create_symlink(dir_ / "plain", dir_ / "link-to-plain");
  EXPECT_NE(plat::TextInputStream::open(plat::FolderItem(dir_ / "link-to-plain")), nullptr);
}

TEST_F(FilesTest, RelativeNamesResolveInTheWorkingFolder) {
  const auto item = plat::FolderItem::get("Pattern Files").child("b1").child("pattern1");
  EXPECT_EQ(item.path(), workingDir() / "Pattern Files" / "b1" / "pattern1");
}

TEST_F(FilesTest, AStoreReplacesTheFileWholeWithLfLines) {
  write("target", "old\n");
  fs::permissions(dir_ / "target", fs::perms(0640));
  auto out = plat::TextOutputStream::create(plat::FolderItem(dir_ / "target"));
  ASSERT_NE(out, nullptr);
  out->writeLine("1");
  out->writeLine("0");
  EXPECT_EQ(slurp(dir_ / "target"), "old\n") << "nothing changes before the commit";
  ASSERT_TRUE(out->commit());
  EXPECT_EQ(slurp(dir_ / "target"), "1\n0\n");
  EXPECT_EQ(fs::status(dir_ / "target").permissions() & fs::perms::all, fs::perms(0640)) << "its mode is kept";
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "no file is left beside it";

  auto fresh = plat::TextOutputStream::create(plat::FolderItem(dir_ / "new"));
  fresh->writeLine("x");
  ASSERT_TRUE(fresh->commit());
  EXPECT_EQ(slurp(dir_ / "new"), "x\n");
}

TEST_F(FilesTest, AStoreThatCannotReplaceItsTargetLeavesItWhole) {
  write("readonly", "keep\n");
  fs::permissions(dir_ / "readonly", fs::perms(0444));
  EXPECT_EQ(plat::TextOutputStream::create(plat::FolderItem(dir_ / "readonly")), nullptr)
      << "a read-only file is not replaced, even by root";
  EXPECT_EQ(slurp(dir_ / "readonly"), "keep\n");
  fs::create_directory(dir_ / "folder");
  EXPECT_EQ(plat::TextOutputStream::create(plat::FolderItem(dir_ / "folder")), nullptr);
  EXPECT_EQ(plat::TextOutputStream::create(plat::FolderItem(dir_ / "absent" / "file")), nullptr)
      << "no folder is made";
  EXPECT_FALSE(fs::exists(dir_ / "absent"));

  // Abandoned without a commit: the old file stays, nothing is left.
  write("kept", "old\n");
  {
    auto out = plat::TextOutputStream::create(plat::FolderItem(dir_ / "kept"));
    out->writeLine("new");
  }
  EXPECT_EQ(slurp(dir_ / "kept"), "old\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3);
}

TEST_F(FilesTest, AWriteThatFailsIsNotCommitted) {
  // A file-size limit makes the write fail part way, as a full disk would.
  write("t", "old\n");
  auto out = plat::TextOutputStream::create(plat::FolderItem(dir_ / "t"));
  ASSERT_NE(out, nullptr);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit tiny = saved;
  tiny.rlim_cur = 8;
  setrlimit(RLIMIT_FSIZE, &tiny);
  out->writeLine(std::string(100, '1'));
  const bool committed = out->commit();
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);
  EXPECT_FALSE(committed);
  EXPECT_EQ(slurp(dir_ / "t"), "old\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "the new file is removed";
}

}  // namespace
