/*
 * Translates Linux input event codes into the platform's own key codes and remembers which of
 * those keys are held. A raw code goes through keyFromLinuxCode first, and the key code it gives
 * is what press, release and isDown expect. The held keys are one bit each in a 128-bit set, so a
 * key code doubles as its bit number.
 */
#include "platform/core/keyboard.h"

#include <array>
#include <utility>

namespace plat {

namespace {
// Linux input event codes (linux/input-event-codes.h) to key codes.
// clang-format off
constexpr std::pair<int, int> kLinuxToKey[] = {
    {1, key::Escape},      {2, key::Digit1},      {3, key::Digit2},       {4, key::Digit3},
    {5, key::Digit4},      {6, key::Digit5},      {7, key::Digit6},       {8, key::Digit7},
    {9, key::Digit8},      {10, key::Digit9},     {11, key::Digit0},      {12, key::Minus},
    {13, key::Equal},      {14, key::Delete},     {15, key::Tab},         {16, key::Q},
    {17, key::W},          {18, key::E},          {19, key::R},           {20, key::T},
    {21, key::Y},          {22, key::U},          {23, key::I},           {24, key::O},
    {25, key::P},          {26, key::LeftBracket}, {27, key::RightBracket}, {28, key::Return},
    {29, key::Control},    {30, key::A},          {31, key::S},           {32, key::D},
    {33, key::F},          {34, key::G},          {35, key::H},           {36, key::J},
    {37, key::K},          {38, key::L},          {39, key::Semicolon},   {40, key::Quote},
    {41, key::Grave},      {42, key::Shift},      {43, key::Backslash},   {44, key::Z},
    {45, key::X},          {46, key::C},          {47, key::V},           {48, key::B},
    {49, key::N},          {50, key::M},          {51, key::Comma},       {52, key::Period},
    {53, key::Slash},      {54, key::RightShift}, {55, key::KeypadMultiply}, {56, key::Option},
    {57, key::Space},      {58, key::CapsLock},   {59, key::F1},          {60, key::F2},
    {61, key::F3},         {62, key::F4},         {63, key::F5},          {64, key::F6},
    {65, key::F7},         {66, key::F8},         {67, key::F9},          {68, key::F10},
    {69, key::KeypadClear}, {71, key::Keypad7},   {72, key::Keypad8},     {73, key::Keypad9},
    {74, key::KeypadMinus}, {75, key::Keypad4},   {76, key::Keypad5},     {77, key::Keypad6},
    {78, key::KeypadPlus}, {79, key::Keypad1},    {80, key::Keypad2},     {81, key::Keypad3},
    {82, key::Keypad0},    {83, key::KeypadDecimal}, {87, key::F11},      {88, key::F12},
    {96, key::KeypadEnter}, {97, key::RightControl}, {98, key::KeypadDivide}, {100, key::RightOption},
    {102, key::Home},      {103, key::UpArrow},   {104, key::PageUp},     {105, key::LeftArrow},
    {106, key::RightArrow}, {107, key::End},      {108, key::DownArrow},  {109, key::PageDown},
    {110, key::Help},      {111, key::ForwardDelete}, {117, key::KeypadEquals}, {125, key::Command},
    {126, key::Command},
};
// clang-format on
}  // namespace

// Scans the table in order and returns the first match; 30 gives key::A. The optional is needed
// because key::A is 0, so no plain 0 could mean "no such key". Codes 125 and 126 both give
// key::Command, so the mapping cannot be inverted.
std::optional<int> keyFromLinuxCode(int linuxCode) {
  for (const auto& [code, keyCode] : kLinuxToKey)
    if (code == linuxCode) return keyCode;
  // Codes left out of the table, such as 70, end here.
  return std::nullopt;
}

// Left and right variants have separate key codes, so both must be listed; Command has a single
// code for its two Linux codes.
bool isModifierKey(int keyCode) {
  switch (keyCode) {
    case key::Shift:
    case key::RightShift:
    case key::Control:
    case key::RightControl:
    case key::Option:
    case key::RightOption:
    case key::Command:
    case key::CapsLock: return true;
    default: return false;
  }
}

// A bit is set, not counted: repeated presses change nothing and a single release clears the key.
// Codes outside 0 to 127 are ignored, since std::bitset::set throws beyond its size.
void KeyboardState::press(int keyCode) {
  if (keyCode >= 0 && keyCode < 128) down_.set(static_cast<std::size_t>(keyCode));
}

void KeyboardState::release(int keyCode) {
  if (keyCode >= 0 && keyCode < 128) down_.reset(static_cast<std::size_t>(keyCode));
}

// The range test must come first, because std::bitset::test throws for a position past the end; an
// unknown code simply reads as not held.
bool KeyboardState::isDown(int keyCode) const {
  return keyCode >= 0 && keyCode < 128 && down_.test(static_cast<std::size_t>(keyCode));
}

}  // namespace plat
