#pragma once
// The application object: holds the menu bar and the menu handlers, which
// run when the item of their name is chosen.

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace plat {

class MenuItem;

class Application {
 public:
  using MenuHandler = std::function<bool()>;

  virtual ~Application() = default;

  MenuItem* menuBar() const { return menuBar_; }
  void setMenuBar(MenuItem* menuBar) { menuBar_ = menuBar; }

  void addMenuHandler(std::string itemName, MenuHandler handler);
  bool hasMenuHandler(std::string_view itemName) const;
  // The user chose the item of that name: runs its handler. Answers the
  // handler's result, or false when none is registered.
  bool chooseMenuItem(std::string_view itemName);

 private:
  MenuItem* menuBar_ = nullptr;
  std::map<std::string, MenuHandler, std::less<>> menuHandlers_;
};

}  // namespace plat
