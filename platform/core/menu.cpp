/*
 * Builds a tree of owned menu items and finds items in it by name.
 */
#include "platform/core/menu.h"

namespace plat {

void MenuItem::append(std::unique_ptr<MenuItem> child) { children_.push_back(std::move(child)); }

MenuItem* MenuItem::child(std::string_view childName) const {
  for (const auto& c : children_)
    if (c->name == childName) return c.get();
  return nullptr;
}

// Depth first: a child's whole subtree is searched before its next sibling, which decides between
// duplicate names.
MenuItem* MenuItem::lookup(std::string_view itemName) const {
  for (const auto& c : children_) {
    if (c->name == itemName) return c.get();
    if (MenuItem* found = c->lookup(itemName)) return found;
  }
  return nullptr;
}

}  // namespace plat
