// The pattern reader on arbitrary bytes, read from a real file through the
// same text stream and line splitting that a load uses. Besides no crash and
// no hang, every step must come out as a plain model of the file says: line
// k (ended by LF, CRLF or a lone CR) is on exactly when it is "1".

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "patterns/pattern_file.h"

namespace plat {
class Platform;
// The file code reaches the platform only to resolve a bare name, which the
// reader never does.
Platform& platform() { std::abort(); }
}  // namespace plat

namespace {

// One in-memory file for the whole run: nothing to clean up after it.
int memoryFile() {
  static const int fd = memfd_create("pattern", 0);
  if (fd < 0) std::abort();
  return fd;
}

std::vector<bool> model(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> lines;
  std::string line;
  bool open = false;  // bytes seen since the last line end
  for (std::size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < size && data[i + 1] == '\n') ++i;
      lines.push_back(line);
      line.clear();
      open = false;
    } else {
      line.push_back(c);
      open = true;
    }
  }
  if (open) lines.push_back(line);
  std::vector<bool> on(patterns::kPatternLines, false);
  for (std::size_t k = 0; k < on.size() && k < lines.size(); ++k) on[k] = lines[k] == "1";
  return on;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = memoryFile();
  if (ftruncate(fd, 0) != 0 || (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))) std::abort();
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const auto in = plat::TextInputStream::open(plat::FolderItem(path));
  if (!in) std::abort();
  const auto steps = patterns::readPatternLines(*in);
  if (!steps) std::abort();  // a regular file reads without error
  const std::vector<bool> expected = model(data, size);
  for (std::size_t k = 0; k < expected.size(); ++k) {
    if ((*steps)[k] != expected[k]) {
      std::fprintf(stderr, "line %zu: read %d, expected %d\n", k + 1, int((*steps)[k]), int(expected[k]));
      std::abort();
    }
  }
  return 0;
}
