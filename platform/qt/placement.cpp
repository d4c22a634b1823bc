#include "platform/qt/placement.h"

#include <algorithm>

namespace plat::qt {

namespace {

// A span's start, moved so that the span lies within [low, high]; where the
// span is longer than that, its start is `low`.
int keptWithin(int start, int length, int low, int high) { return std::max(low, std::min(start, high - length + 1)); }

}  // namespace

QPoint placedTopLeft(QSize size, QRect over, QRect screen) {
  QRect placed(QPoint(0, 0), size);
  placed.moveCenter(over.center());
  return {keptWithin(placed.left(), size.width(), screen.left(), screen.right()),
          keptWithin(placed.top(), size.height(), screen.top(), screen.bottom())};
}

}  // namespace plat::qt
