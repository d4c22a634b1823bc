#pragma once
// Menu items form a tree below a menu bar. The view builds its menus from
// the tree; a chosen item reaches the application's handler of its name.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

class MenuItem {
 public:
  MenuItem() = default;
  virtual ~MenuItem() = default;
  MenuItem(const MenuItem&) = delete;
  MenuItem& operator=(const MenuItem&) = delete;

  std::string name;
  std::string text;              // "&File": & marks the mnemonic
  std::string keyboardShortcut;  // "Cmd+Q": Cmd is Ctrl on this platform
  bool autoEnable = true;

  // An application-menu item: shown in the "&Help" menu at the right end of
  // the menu bar, as Linux desktops expect, wherever it was appended.
  virtual bool isApplicationMenuItem() const { return false; }

  void append(std::unique_ptr<MenuItem> child);
  // The direct child of that name, or nil.
  MenuItem* child(std::string_view childName) const;
  // The item of that name anywhere below this one, or nil.
  MenuItem* lookup(std::string_view itemName) const;
  const std::vector<std::unique_ptr<MenuItem>>& children() const { return children_; }

 private:
  std::vector<std::unique_ptr<MenuItem>> children_;
};

class AppleMenuItem : public MenuItem {
 public:
  bool isApplicationMenuItem() const override { return true; }
};

}  // namespace plat
