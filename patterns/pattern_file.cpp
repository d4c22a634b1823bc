#include "patterns/pattern_file.h"

#include "mainwindow/grid.h"

namespace patterns {

namespace {

// "prefix" followed by a number from `low` to `high`, written without a
// leading zero.
bool isNumbered(std::string_view name, std::string_view prefix, int low, int high) {
  if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return false;
  const std::string_view digits = name.substr(prefix.size());
  if (digits.size() > 2 || digits[0] == '0') return false;
  int value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value >= low && value <= high;
}

}  // namespace

std::string stepButtonOfLine(int line) {
  return mainwindow::stepButtonName((line - 1) / mainwindow::kStepCount, (line - 1) % mainwindow::kStepCount + 1);
}

bool isBankName(std::string_view name) { return isNumbered(name, "b", 1, 10); }
bool isPatternFileName(std::string_view name) { return isNumbered(name, "pattern", 1, 9); }
std::string patternFileName(int slot) { return "pattern" + std::to_string(slot); }

std::optional<plat::FolderItem> bankFolder(std::string_view bank) {
  if (!isBankName(bank)) return std::nullopt;
  return plat::FolderItem::get("Pattern Files").child(bank);
}

std::unique_ptr<plat::TextInputStream> openPatternFile(const plat::FolderItem& file) {
  return plat::TextInputStream::open(file, plat::TextInputStream::boundForLines(kPatternLines));
}

std::optional<PatternSteps> readPatternLines(plat::TextInputStream& in) {
  PatternSteps steps{};
  for (bool& step : steps) step = in.readLine() == "1";
  // A read error mid-file would pass for a short file, and a file that has
  // not given its lines within the bound may be anything: refuse both.
  if (in.failed()) return std::nullopt;
  return steps;
}

void writePatternFile(const plat::FolderItem& file, const std::function<bool(int line)>& pressedAt,
                      std::function<void(bool stored)> done) {
  const auto out = plat::TextOutputStream::create(file, isPatternFileName);
  if (!out) {
    done(false);
    return;
  }
  for (int line = 1; line <= kPatternLines; ++line) out->writeLine(pressedAt(line) ? "1" : "0");
  out->commit(std::move(done));
}

}  // namespace patterns
