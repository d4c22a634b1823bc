#pragma once
// Where a window goes when it is first shown.

#include <QPoint>
#include <QRect>
#include <QSize>

namespace plat::qt {

// The top-left corner of a frame of `size` centred over `over`, then moved
// onto `screen`: wholly on it if it fits; if it is wider or taller than the
// screen, its left or top edge on the screen's, so that the title bar and
// the menus stay in reach.
QPoint placedTopLeft(QSize size, QRect over, QRect screen);

}  // namespace plat::qt
