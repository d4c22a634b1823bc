#include "platform/qt/qt_widgets.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QHash>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <cmath>
#include <optional>

#include "platform/core/window.h"
#include "platform/qt/qt_loop.h"

namespace plat::qt {

QColor toQColor(Colour c) { return QColor(c.red, c.green, c.blue); }

double contrastRatio(QColor a, QColor b) {
  const auto luminance = [](QColor c) {
    const auto linear = [](int channel) {
      const double v = channel / 255.0;
      return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.red()) + 0.7152 * linear(c.green()) + 0.0722 * linear(c.blue());
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QFont fontFor(const FontSpec& spec) {
  // The recorded faces are not on this system: "HEI", "Geneva", "helvetica",
  // "System" become a plain sans-serif, "impact" a heavy condensed sans.
  const QString family = QString::fromStdString(spec.family).toLower();
  QFont f;
  if (family == "impact") {
    f.setFamilies({"Liberation Sans Narrow", "DejaVu Sans Condensed", "Sans Serif"});
    f.setWeight(QFont::Black);
    f.setStretch(QFont::Condensed);
  } else {
    // Liberation Sans has Helvetica's metrics, close to what the layout was
    // drawn with; DejaVu Sans is wider and clips the tighter labels.
    f.setFamilies({"Liberation Sans", "DejaVu Sans", "Sans Serif"});
    f.setWeight(spec.bold ? QFont::Bold : QFont::Normal);
  }
  if (family == "impact" && !spec.bold) f.setWeight(QFont::Bold);
  f.setPixelSize(spec.sizePx > 0 ? spec.sizePx : 12);
  f.setItalic(spec.italic);
  f.setUnderline(spec.underline);
  return f;
}

const QPixmap& pixmapFor(const Picture& picture) {
  static QHash<QString, QPixmap> cache;
  const QString file = QString::fromStdString(picture.file().string());
  auto it = cache.find(file);
  if (it == cache.end()) it = cache.insert(file, QPixmap(file));
  return *it;
}

namespace {

void place(QWidget* w, const RectControl& c) {
  w->setGeometry(c.left(), c.top(), c.width(), c.height());
  w->setFocusPolicy(Qt::NoFocus);  // every key of the window goes to the core
}

// Draws width nested outlines just inside r: the outermost lies on r's own
// edge pixels on all four sides.
void drawBevel(QPainter& p, const QRect& r, int width, QColor topLeft, QColor bottomRight) {
  for (int i = 0; i < width && i * 2 < std::min(r.width(), r.height()); ++i) {
    // QRect's right() and bottom() are already its last pixels.
    const QRect e = r.adjusted(i, i, -i, -i);
    p.setPen(topLeft);
    p.drawLine(e.topLeft(), e.topRight());
    p.drawLine(e.topLeft(), e.bottomLeft());
    p.setPen(bottomRight);
    p.drawLine(e.bottomLeft(), e.bottomRight());
    p.drawLine(e.topRight(), e.bottomRight());
  }
}

// A window-coordinate press for the core, from a widget's local position.
void pressInWindow(const RectControl& c, QMouseEvent* e) {
  const int x = c.left() + static_cast<int>(e->position().x());
  const int y = c.top() + static_cast<int>(e->position().y());
  Window& window = c.window();
  deliver("mouse press", [&window, x, y] { window.pressAt(x, y); });
}

class RectangleWidget : public QWidget, public ControlWidget {
 public:
  RectangleWidget(Rectangle& c, QWidget* parent) : QWidget(parent), c_(c) { place(this, c); }
  QWidget* widget() override { return this; }
  void syncFromCore() override {
    // Only a rectangle with a MouseDown handler (a piano key) takes presses.
    setAttribute(Qt::WA_TransparentForMouseEvents, !c_.isBound("MouseDown"));
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), toQColor(c_.fillColor()));
    drawBevel(p, rect(), c_.borderWidth(), toQColor(c_.topLeftColor()), toQColor(c_.bottomRightColor()));
  }
  void mousePressEvent(QMouseEvent* e) override { pressInWindow(c_, e); }

 private:
  Rectangle& c_;
};

class PassiveWidget : public QWidget, public ControlWidget {
 public:
  PassiveWidget(RectControl& c, QWidget* parent) : QWidget(parent), c_(c) {
    place(this, c);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  QWidget* widget() override { return this; }
  void syncFromCore() override { update(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (c_.kind() == ControlKind::Separator) {
      p.setPen(QColor(0x55, 0x55, 0x55));
      p.drawLine(0, 0, width() - 1, 0);
      if (height() > 1) {
        p.setPen(QColor(0xEE, 0xEE, 0xEE));
        p.drawLine(0, 1, width() - 1, 1);
      }
    } else if (c_.kind() == ControlKind::Canvas) {
      const auto& backdrop = static_cast<Canvas&>(c_).backdrop();
      if (backdrop) p.drawPixmap(0, 0, pixmapFor(*backdrop));
    }
  }

 private:
  RectControl& c_;
};

// The fill of the panel a label lies on: the nearest rectangle among its
// parents. A label on the window itself has none.
std::optional<QColor> panelUnder(const StaticText& label) {
  const Window& w = label.window();
  const RectControl* c = w.parentOf(label);
  // Bounded walk: a malformed parent chain must not hang the view.
  for (std::size_t depth = 0; c && depth <= w.controls().size(); ++depth, c = w.parentOf(*c))
    if (const auto* panel = dynamic_cast<const Rectangle*>(c)) return toQColor(panel->fillColor());
  return std::nullopt;
}

// A label on a panel keeps its recorded colour where that reads against the
// panel at WCAG 2's 4.5:1, else it is drawn black or white, whichever reads
// better: the records give the labels of the dark grey store and bassline
// panels black text, at 1.66:1, and these are drawn white. Labels on the
// window keep their colours (the orange name on the grey is a logo).
QColor legibleColour(const StaticText& label) {
  const QColor recorded = toQColor(label.textColor());
  const std::optional<QColor> panel = panelUnder(label);
  if (!panel || contrastRatio(recorded, *panel) >= 4.5) return recorded;
  return contrastRatio(Qt::black, *panel) >= contrastRatio(Qt::white, *panel) ? QColor(Qt::black) : QColor(Qt::white);
}

// A label lays its text out in its recorded box, but its widget is larger by
// a margin on every side: a glyph that reaches past the box (the tail of a
// "Q" in a box as tall as its font, an italic overhang) shows whole. The
// widget is transparent, so the margin covers nothing.
class LabelWidget : public QWidget, public ControlWidget {
 public:
  LabelWidget(StaticText& c, QWidget* parent) : QWidget(parent), c_(c) {
    place(this, c);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  QWidget* widget() override { return this; }
  void syncFromCore() override {
    setFont(fontFor(c_.font()));
    margin_ = std::max(2, font().pixelSize() / 2);
    setGeometry(QRect(c_.left(), c_.top(), c_.width(), c_.height()).adjusted(-margin_, -margin_, margin_, margin_));
    setEnabled(c_.enabled());
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.translate(margin_, margin_);
    const QRect box(0, 0, c_.width(), c_.height());
    QString text = QString::fromStdString(c_.text());
    text.replace('\r', '\n');
    const Qt::Alignment h = c_.textAlign() == 1   ? Qt::AlignHCenter
                            : c_.textAlign() == 2 ? Qt::AlignRight
                                                  : Qt::AlignLeft;
    QColor colour = legibleColour(c_);
    if (!isEnabled()) colour.setAlpha(120);
    if (!c_.multiLine()) {
      p.setFont(font());
      p.setPen(colour);
      p.drawText(box, h | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip, text.section('\n', 0, 0));
      return;
    }
    // Multi-line labels were laid out with a fixed leading of a third more
    // than the font size (16 px for 12 px text): row captions beside
    // sliders depend on it.
    QTextDocument doc;
    doc.setDefaultFont(font());
    doc.setDocumentMargin(0);
    doc.setTextWidth(box.width());
    doc.setPlainText(text);
    QTextCursor cursor(&doc);
    cursor.select(QTextCursor::Document);
    QTextBlockFormat block;
    block.setAlignment(h);
    block.setLineHeight(std::round(font().pixelSize() * 4.0 / 3.0), QTextBlockFormat::FixedHeight);
    cursor.mergeBlockFormat(block);
    QTextCharFormat chars;
    chars.setForeground(colour);
    cursor.mergeCharFormat(chars);
    doc.drawContents(&p, QRectF(box.adjusted(-margin_, -margin_, margin_, margin_)));
  }

 private:
  StaticText& c_;
  int margin_ = 2;
};

class PushWidget : public QPushButton, public ControlWidget {
 public:
  PushWidget(PushButton& c, QWidget* parent) : QPushButton(parent), c_(c) {
    place(this, c);
    connect(this, &QPushButton::clicked, this, [this] { deliver(c_.name() + "_Action", [this] { c_.click(); }); });
  }
  QWidget* widget() override { return this; }
  void syncFromCore() override {
    setText(QString::fromStdString(c_.caption()));
    setFont(fontFor(c_.font()));
    setDefault(c_.isDefault());
    setEnabled(c_.enabled());
    setToolTip(QString::fromStdString(c_.helpTag()));
  }

 private:
  PushButton& c_;
};

class BevelWidget : public QAbstractButton, public ControlWidget {
 public:
  BevelWidget(BevelButton& c, QWidget* parent) : QAbstractButton(parent), c_(c) {
    place(this, c);
    // The core flips a toggle's Value; Qt's own checked state is not used.
    connect(this, &QAbstractButton::clicked, this, [this] { deliver(c_.name() + "_Action", [this] { c_.click(); }); });
  }
  QWidget* widget() override { return this; }
  void syncFromCore() override {
    setFont(fontFor(c_.font()));
    setEnabled(c_.enabled());
    setToolTip(QString::fromStdString(c_.helpTag()));
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const bool sunken = isDown() || (c_.buttonType() == 1 && c_.value());
    const QColor face = sunken ? QColor(0x9A, 0x9A, 0x9A) : QColor(0xD8, 0xD8, 0xD8);
    p.fillRect(rect(), face);
    const int bevel = c_.bevel() == 0 ? 1 : 2;
    const QColor light(0xFA, 0xFA, 0xFA), dark(0x50, 0x50, 0x50);
    drawBevel(p, rect().adjusted(1, 1, -1, -1), bevel, sunken ? dark : light, sunken ? light : dark);
    p.setPen(QColor(0x20, 0x20, 0x20));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    p.setPen(isEnabled() ? Qt::black : QColor(0x80, 0x80, 0x80));
    p.setFont(font());
    const QString caption = QString::fromStdString(c_.caption());
    const int shift = sunken ? 1 : 0;
    if (c_.icon()) {
      // Lamp above, number below: the face of a step button.
      const QPixmap& pm = pixmapFor(*c_.icon());
      const int x = (width() - pm.width()) / 2 + shift;
      p.drawPixmap(x, 4 + shift, pm);
      p.drawText(QRect(shift, 4 + pm.height() + shift, width(), height() - pm.height() - 6),
                 Qt::AlignHCenter | Qt::AlignVCenter, caption);
    } else {
      p.drawText(rect().translated(shift, shift), Qt::AlignCenter, caption);
    }
  }

 private:
  BevelButton& c_;
};

class SliderWidget : public QSlider, public ControlWidget {
 public:
  SliderWidget(Slider& c, QWidget* parent) : QSlider(Qt::Horizontal, parent), c_(c) {
    place(this, c);
    connect(this, &QSlider::valueChanged, this, [this](int v) {
      if (syncing_) return;
      deliver(c_.name() + "_ValueChanged", [this, v] { c_.setValue(v); });
    });
  }
  QWidget* widget() override { return this; }
  void syncFromCore() override {
    // The core holds the value; the view only shows it (a QSlider would
    // clamp a value set before its maximum).
    syncing_ = true;
    setRange(c_.minimum(), c_.maximum());
    setSingleStep(c_.lineStep());
    setPageStep(c_.pageStep());
    setTracking(std::get<bool>(c_.property(Slider::LiveScroll)));
    setValue(c_.value());
    setEnabled(c_.enabled());
    setToolTip(QString::fromStdString(c_.helpTag()));
    syncing_ = false;
  }

 private:
  Slider& c_;
  bool syncing_ = false;
};

class PopupWidget : public QComboBox, public ControlWidget {
 public:
  PopupWidget(PopupMenu& c, QWidget* parent) : QComboBox(parent), c_(c) {
    place(this, c);
    connect(this, &QComboBox::activated, this, [this](int index) {
      deliver(c_.name() + "_Change", [this, index] { c_.setListIndex(index); });
      syncFromCore();  // the core may have refused or changed the index
    });
  }
  QWidget* widget() override { return this; }
  void syncFromCore() override {
    QStringList items;
    for (const auto& item : c_.items()) items << QString::fromStdString(item);
    bool same = count() == items.size();
    for (int n = 0; same && n < items.size(); ++n) same = itemText(n) == items[n];
    if (!same) {
      clear();
      addItems(items);
    }
    setCurrentIndex(c_.listIndex());
    setFont(fontFor(c_.font()));
    setEnabled(c_.enabled());
    setToolTip(QString::fromStdString(c_.helpTag()));
  }

 protected:
  // The style centres the text's whole line, leading and all, in its field,
  // which cuts the descenders of a popup hardly taller than its font ("Clap"
  // in the instrument popup, 14 px text in 16 px). The text's ink, from the
  // capitals' top to the descenders' foot, is centred in the box instead.
  void paintEvent(QPaintEvent*) override {
    QStylePainter p(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QString text = option.currentText;
    option.currentText.clear();
    p.drawComplexControl(QStyle::CC_ComboBox, option);
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    const QFontMetrics metrics(font());
    const int baseline = (height() - metrics.capHeight() - metrics.descent()) / 2 + metrics.capHeight();
    const QRect room(field.left() + 1, 0, field.width() - 2, height());
    p.setClipRect(room);
    p.setPen(palette().color(isEnabled() ? QPalette::Normal : QPalette::Disabled, QPalette::ButtonText));
    p.drawText(room.left(), baseline, metrics.elidedText(text, Qt::ElideRight, room.width()));
  }

 private:
  PopupMenu& c_;
};

}  // namespace

ControlWidget* makeControlWidget(RectControl& control, QWidget* parent) {
  ControlWidget* w = nullptr;
  switch (control.kind()) {
    case ControlKind::Rectangle: w = new RectangleWidget(static_cast<Rectangle&>(control), parent); break;
    case ControlKind::PagePanel:
    case ControlKind::Separator:
    case ControlKind::Canvas: w = new PassiveWidget(control, parent); break;
    case ControlKind::StaticText: w = new LabelWidget(static_cast<StaticText&>(control), parent); break;
    case ControlKind::PushButton: w = new PushWidget(static_cast<PushButton&>(control), parent); break;
    case ControlKind::BevelButton: w = new BevelWidget(static_cast<BevelButton&>(control), parent); break;
    case ControlKind::Slider: w = new SliderWidget(static_cast<Slider&>(control), parent); break;
    case ControlKind::PopupMenu: w = new PopupWidget(static_cast<PopupMenu&>(control), parent); break;
    case ControlKind::Timer: return nullptr;
  }
  w->syncFromCore();
  return w;
}

}  // namespace plat::qt
