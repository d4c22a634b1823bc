/*
 * Builds the menu tree, a File menu holding Quit and the about item, inside the constructor of an
 * object that is made once and kept.
 */
#include "app/menubar.h"

#include "platform/core/errors.h"
#include "platform/core/platform.h"

namespace app {

namespace {

// Item picks the concrete class, while the result is held as a plain MenuItem, so append takes
// either sort.
template <class Item>
std::unique_ptr<plat::MenuItem> item(const char* name, const char* text, const char* shortcut) {
  auto m = std::make_unique<Item>();
  m->name = name;
  m->autoEnable = true;
  m->text = text;
  m->keyboardShortcut = shortcut;
  return m;
}

// Finds the menu by name because append has taken over the pointer; FileMenu must therefore be
// appended before this is called, or it throws.
plat::MenuItem& fileMenu(plat::MenuItem& bar) {
  plat::MenuItem* file = bar.child("FileMenu");
  if (!file) throw plat::NilObjectException("menu FileMenu");
  return *file;
}

}  // namespace

MenuBar1::MenuBar1() {
  append(item<plat::MenuItem>("FileMenu", "&File", ""));
  // The names FileQuit and Aboutmenu are the keys under which start-up adds the handlers.
  fileMenu(*this).append(item<plat::MenuItem>("FileQuit", "Quit", "Cmd+Q"));
  // An application-menu item: the view shows it in the Help menu.
  fileMenu(*this).append(item<plat::AppleMenuItem>("Aboutmenu", "About Kelbrint QV-418...", ""));
}

MenuBar1& menuBar1() { return plat::keptObject<MenuBar1>("MenuBar1"); }

}  // namespace app
