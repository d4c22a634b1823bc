#pragma once
// One Qt widget per control kind. Each shows its control's properties as
// the core holds them (syncFromCore) and hands the user's input back to the
// core; none changes a property behind the core's back.

#include <QWidget>

#include "platform/core/controls.h"

namespace plat::qt {

// Implemented by every control's widget.
class ControlWidget {
 public:
  virtual ~ControlWidget() = default;
  virtual QWidget* widget() = 0;
  virtual void syncFromCore() = 0;
};

// Makes the widget for a control, as a child of parent (the window's content
// widget), at the control's recorded geometry; nil for a timer.
ControlWidget* makeControlWidget(RectControl& control, QWidget* parent);

QFont fontFor(const FontSpec& spec);
QColor toQColor(Colour c);
// How far apart two colours read, by WCAG 2's relative luminance: 1 (the
// same) to 21 (black on white).
double contrastRatio(QColor a, QColor b);
// The pixels of a picture of the resource store, decoded once per file.
const QPixmap& pixmapFor(const Picture& picture);

}  // namespace plat::qt
