#pragma once
// Names of the main window's step families, shared by every subsystem that
// reaches the grid, the lights, the step timers or the note popups by name.

#include <array>
#include <string>
#include <string_view>

namespace mainwindow {

inline constexpr int kRowCount = 10;
inline constexpr int kStepCount = 16;

// The instrument rows in grid order (the list index of `instselect`, the
// page of `PagePanel1`), by the name prefix of their step buttons.
inline constexpr std::array<std::string_view, kRowCount> kRowPrefixes = {"button", "snareb", "lt",  "ht",  "cym",
                                                                         "oh",     "ch",     "rim", "clp", "cb"};

// Row 0..9, step 1..16: "button1", "snareb5", "cb16".
inline std::string stepButtonName(int row, int step) {
  return std::string(kRowPrefixes.at(static_cast<std::size_t>(row))) + std::to_string(step);
}
// The note popup of step 1..16: "note" for step 1, "note1" to "note15" after.
inline std::string notePopupName(int step) { return step == 1 ? "note" : "note" + std::to_string(step - 1); }
inline std::string positionLightName(int step) { return "Canvas" + std::to_string(step); }
inline std::string stepTimerName(int step) { return "Timer" + std::to_string(step); }

}  // namespace mainwindow
