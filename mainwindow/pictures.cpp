/*
 * Serves three pictures by resource id from slots in one kept PictureItems object. The accessors
 * choose slot, id and Kind, and load fills the slot or returns what it already holds.
 */
#include "mainwindow/pictures.h"

#include "platform/core/errors.h"
#include "platform/core/platform.h"

namespace mainwindow {

namespace {

struct PictureItems {
  plat::PictureRef lightoff, lighton, panel;
};

PictureItems& items() { return plat::keptObject<PictureItems>("PictureItems"); }

enum class Kind { Lamp, Artwork };

plat::PictureRef load(plat::PictureRef& ref, int id, Kind kind) {
  if (ref) return ref;
  auto store = plat::platform().resourceFile();
  if (!store) throw plat::NilObjectException("no resource file for picture " + std::to_string(id));
  // A nil result leaves the slot empty, so a later call asks the store again.
  ref = store->getPicture(id);
  if (kind == Kind::Lamp) {
    if (!ref) throw plat::NilObjectException("picture " + std::to_string(id) + " is missing");
    ref->setTransparent(1);
  }
  return ref;
}

}  // namespace

plat::PictureRef lightoff() { return load(items().lightoff, 168, Kind::Lamp); }
plat::PictureRef lighton() { return load(items().lighton, 169, Kind::Lamp); }
plat::PictureRef panel() { return load(items().panel, 170, Kind::Artwork); }

}  // namespace mainwindow
