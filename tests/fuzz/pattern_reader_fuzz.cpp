// The pattern reader on arbitrary bytes, read from a real file through the
// same text stream and line splitting that a load uses. Besides no crash and
// no hang, every step must come out as a plain model of the file says: line
// k (ended by LF, CRLF or a lone CR) is on exactly when it is "1", and the
// read fails exactly when its lines are not given within the bound.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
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

// The steps a read of 160 lines gives under a bound of `bound` bytes, or
// nothing when a line needs a byte past the bound of a file that goes on. The
// reader sees the first `bound` bytes as the file: a CR at their end ends
// its line, whatever follows.
std::optional<std::vector<bool>> model(const std::uint8_t* data, std::size_t size, std::size_t bound) {
  const std::size_t seen = std::min(size, bound);
  const bool goesOn = size > bound;
  std::vector<std::string> lines;
  std::string line;
  bool open = false;  // bytes seen since the last line end
  for (std::size_t i = 0; i < seen; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < seen && data[i + 1] == '\n') ++i;
      lines.push_back(line);
      line.clear();
      open = false;
    } else {
      line.push_back(c);
      open = true;
    }
  }
  // A line left open at the end of what is seen is whole only at the end of
  // the file; else it, or the next line to begin, needs bytes past the bound.
  if (goesOn && lines.size() < static_cast<std::size_t>(patterns::kPatternLines)) return std::nullopt;
  if (open) lines.push_back(line);
  std::vector<bool> on(patterns::kPatternLines, false);
  for (std::size_t k = 0; k < on.size() && k < lines.size(); ++k) on[k] = lines[k] == "1";
  return on;
}

void check(const std::unique_ptr<plat::TextInputStream>& in, const std::uint8_t* data, std::size_t size,
           std::size_t bound) {
  if (!in) std::abort();
  const auto steps = patterns::readPatternLines(*in);
  const auto expected = model(data, size, bound);
  if (steps.has_value() != expected.has_value()) {
    std::fprintf(stderr, "bound %zu: read %s, expected %s\n", bound, steps ? "steps" : "a failure",
                 expected ? "steps" : "a failure");
    std::abort();
  }
  if (!steps) return;
  for (std::size_t k = 0; k < expected->size(); ++k) {
    if ((*steps)[k] != (*expected)[k]) {
      std::fprintf(stderr, "bound %zu, line %zu: read %d, expected %d\n", bound, k + 1, int((*steps)[k]),
                   int((*expected)[k]));
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = memoryFile();
  if (ftruncate(fd, 0) != 0 || (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))) std::abort();
  const plat::FolderItem file("/proc/self/fd/" + std::to_string(fd));
  // As a load reads it, and under a bound small enough for the input to
  // cross (its first byte chooses it), so the bound's edges are met too.
  check(patterns::openPatternFile(file), data, size, plat::TextInputStream::boundForLines(patterns::kPatternLines));
  const std::size_t small = size > 0 ? data[0] : 0;
  check(plat::TextInputStream::open(file, small), data, size, small);
  return 0;
}
