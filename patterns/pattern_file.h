#pragma once
// The pattern file: the pressed states of the 160 step buttons, one line per
// button in grid order (row by row, steps 1 to 16 within a row), "1" for a
// pressed step and "0" for any other, every line ended by LF: 320 bytes.
//
// Nothing here touches a window: the reader needs only a text stream, so the
// fuzz target drives the very code that a load runs.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/files.h"

namespace patterns {

inline constexpr int kPatternLines = 160;

// Line 1..160 of a pattern file; true where the step is on.
using PatternSteps = std::array<bool, kPatternLines>;

// The step button of line 1..160: "button1" for line 1, "cb16" for line 160.
std::string stepButtonOfLine(int line);

// The only names a store or a load joins into a path: a bank folder "b1" to
// "b10", a pattern file "pattern1" to "pattern9". Anything else (a popup
// that yields an unexpected text) could reach outside "Pattern Files". A
// store into a bank sweeps the leftovers of these file names only.
bool isBankName(std::string_view name);
bool isPatternFileName(std::string_view name);
std::string patternFileName(int slot);

// The bank folder "Pattern Files" / bank, looked up in the working folder;
// nothing for a name other than "b1" to "b10". The folder may not exist.
std::optional<plat::FolderItem> bankFolder(std::string_view bank);

// The pattern file for reading, bounded to what 160 lines may take: a file
// that has not given them within it (a disk image behind a link) fails the
// read, in the time the bound takes. Nil as for TextInputStream::open.
std::unique_ptr<plat::TextInputStream> openPatternFile(const plat::FolderItem& file);

// Exactly 160 reads: a step is on only where its line is exactly "1", so a
// short file leaves the rest off and lines past the 160th are never read.
// Nothing when the stream failed: a read error, or the file's bound.
std::optional<PatternSteps> readPatternLines(plat::TextInputStream& in);

// Writes the 160 lines, asking `pressedAt(line)` for each at its own turn,
// into a new file that replaces `file` only once every line is written and
// synced. `done(stored)` runs once: at once with false when the file cannot
// be made or replaced, else on the event loop once the store has happened,
// false when a write, the sync or the rename failed; the old file is then
// left whole. An exception from `pressedAt` abandons the new file the same
// way, and `done` never runs.
void writePatternFile(const plat::FolderItem& file, const std::function<bool(int line)>& pressedAt,
                      std::function<void(bool stored)> done);

}  // namespace patterns
