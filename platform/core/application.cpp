/*
 * Keeps menu handlers by item name and runs the chosen one; if it throws, the item's name with
 * "_Action" is noted before the exception travels on.
 */
#include "platform/core/application.h"

#include "platform/core/platform.h"

namespace plat {

void Application::addMenuHandler(std::string itemName, MenuHandler handler) {
  menuHandlers_[std::move(itemName)] = std::move(handler);
}

bool Application::hasMenuHandler(std::string_view itemName) const {
  return menuHandlers_.find(itemName) != menuHandlers_.end();
}

bool Application::chooseMenuItem(std::string_view itemName) {
  auto it = menuHandlers_.find(itemName);
  if (it == menuHandlers_.end()) return false;
  // A copy, since the handler may replace its own map entry while it runs.
  const MenuHandler handler = it->second;
  try {
    return handler();
  } catch (...) {
    noteFailingHandler(std::string(itemName) + "_Action");
    throw;
  }
}

}  // namespace plat
