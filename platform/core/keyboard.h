#pragma once
// The keyboard state, held per physical key by the original key codes
// (a Mac keyboard's virtual key codes), so that the key map works with any
// layout and with NumLock on or off: keypad digits and the main row's digits
// are different keys.

#include <bitset>
#include <optional>

namespace plat {

namespace key {
// clang-format off
enum : int {
  A = 0x00, S = 0x01, D = 0x02, F = 0x03, H = 0x04, G = 0x05, Z = 0x06, X = 0x07, C = 0x08, V = 0x09,
  B = 0x0B, Q = 0x0C, W = 0x0D, E = 0x0E, R = 0x0F, Y = 0x10, T = 0x11, Digit1 = 0x12, Digit2 = 0x13,
  Digit3 = 0x14, Digit4 = 0x15, Digit6 = 0x16, Digit5 = 0x17, Equal = 0x18, Digit9 = 0x19, Digit7 = 0x1A,
  Minus = 0x1B, Digit8 = 0x1C, Digit0 = 0x1D, RightBracket = 0x1E, O = 0x1F, U = 0x20, LeftBracket = 0x21,
  I = 0x22, P = 0x23, Return = 0x24, L = 0x25, J = 0x26, Quote = 0x27, K = 0x28, Semicolon = 0x29,
  Backslash = 0x2A, Comma = 0x2B, Slash = 0x2C, N = 0x2D, M = 0x2E, Period = 0x2F, Tab = 0x30, Space = 0x31,
  Grave = 0x32, Delete = 0x33, Escape = 0x35, Command = 0x37, Shift = 0x38, CapsLock = 0x39, Option = 0x3A,
  Control = 0x3B, RightShift = 0x3C, RightOption = 0x3D, RightControl = 0x3E, KeypadDecimal = 0x41,
  KeypadMultiply = 0x43, KeypadPlus = 0x45, KeypadClear = 0x47, KeypadDivide = 0x4B, KeypadEnter = 0x4C,
  KeypadMinus = 0x4E, KeypadEquals = 0x51, Keypad0 = 0x52, Keypad1 = 0x53, Keypad2 = 0x54, Keypad3 = 0x55,
  Keypad4 = 0x56, Keypad5 = 0x57, Keypad6 = 0x58, Keypad7 = 0x59, Keypad8 = 0x5B, Keypad9 = 0x5C,
  F5 = 0x60, F6 = 0x61, F7 = 0x62, F3 = 0x63, F8 = 0x64, F9 = 0x65, F11 = 0x67, F10 = 0x6D, F12 = 0x6F,
  Help = 0x72, Home = 0x73, PageUp = 0x74, ForwardDelete = 0x75, F4 = 0x76, End = 0x77, F2 = 0x78,
  PageDown = 0x79, F1 = 0x7A, LeftArrow = 0x7B, RightArrow = 0x7C, DownArrow = 0x7D, UpArrow = 0x7E,
};
// clang-format on
}  // namespace key

// The key code of a Linux input event code (the X11 key code minus 8), by
// position on a PC keyboard. Backspace is the "delete" key; the PC's forward
// Delete is the forward delete key.
std::optional<int> keyFromLinuxCode(int linuxCode);
bool isModifierKey(int keyCode);

class KeyboardState {
 public:
  void press(int keyCode);
  void release(int keyCode);
  // The window lost focus: releases arrive elsewhere, so forget every key.
  void clear() { down_.reset(); }
  bool isDown(int keyCode) const;
  bool shift() const { return isDown(key::Shift) || isDown(key::RightShift); }

 private:
  std::bitset<128> down_;
};

}  // namespace plat
