// The Qt view drawn offscreen: what the widgets put on screen for the
// windows' records.

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QMainWindow>
#include <QPainter>
#include <QSet>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "app/aboutwin.h"
#include "app/startup.h"
#include "app/topwindow.h"
#include "platform/qt/placement.h"
#include "platform/qt/qt_view.h"
#include "platform/qt/qt_widgets.h"
#include "sound/effects_window.h"
#include "unit/fixture.h"

namespace {

// A control's widget alone on a transparent canvas in window coordinates,
// with room round the window for anything drawn past its edges.
class Canvas {
 public:
  static constexpr int kRoom = 40;
  Canvas(plat::RectControl& control, int windowWidth, int windowHeight) {
    host_.resize(windowWidth + 2 * kRoom, windowHeight + 2 * kRoom);
    content_ = new QWidget(&host_);
    content_->setGeometry(kRoom, kRoom, windowWidth, windowHeight + kRoom);
    widget_.reset(plat::qt::makeControlWidget(control, content_));
  }
  QImage render() {
    QImage image(host_.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    host_.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
  }
  // The lowest row with ink, in window coordinates; -1 without ink.
  static int lowestInk(const QImage& image) {
    for (int y = image.height() - 1; y >= 0; --y)
      for (int x = 0; x < image.width(); ++x)
        if (qAlpha(image.pixel(x, y)) > 0) return y - kRoom;
    return -1;
  }

 private:
  QWidget host_;
  QWidget* content_;
  std::unique_ptr<plat::qt::ControlWidget> widget_;
};

class ViewTest : public testing_support::PlatformTest {
 protected:
  void SetUp() override { app::StartUp(); }
};

// Every label of the three windows: the ink drawn in the recorded box is the
// ink drawn in a box 20 px taller, so no glyph is cut at the box's edge.
TEST_F(ViewTest, EveryLabelShowsItsGlyphsWhole) {
  plat::Window* windows[] = {&app::topwindow(), &sound::Window3(), &app::aboutwin()};
  int labels = 0;
  for (plat::Window* w : windows) {
    for (plat::Control* control : w->controls()) {
      auto* label = dynamic_cast<plat::StaticText*>(control);
      if (!label || label->text().empty()) continue;
      ++labels;
      const std::string what = w->className() + "." + label->name();
      const int height = label->height();
      QImage inBox = Canvas(*label, w->width(), w->height()).render();
      label->setProperty(plat::tag::Height, height + 20);
      QImage inTallerBox = Canvas(*label, w->width(), w->height()).render();
      label->setProperty(plat::tag::Height, height);
      const int inkBottom = Canvas::lowestInk(inBox);
      EXPECT_GE(inkBottom, 0) << what << " draws nothing";
      EXPECT_TRUE(inBox == inTallerBox) << what << " is cut at its box (ink to row " << inkBottom << " of the window, "
                                        << Canvas::lowestInk(inTallerBox) << " in a taller box)";
      EXPECT_LT(inkBottom, w->height()) << what << " runs past the bottom of its window";
    }
  }
  EXPECT_GT(labels, 10);
}

// The main window as the view draws it, every control in its place.
class DrawnWindowTest : public testing_support::PlatformTest {
 protected:
  void SetUp() override {
    platform_.setWindowObserver(&view_);
    app::StartUp();
  }
  void TearDown() override { platform_.setWindowObserver(nullptr); }
  QImage drawn(const plat::Window& w) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      auto* frame = qobject_cast<QMainWindow*>(top);
      if (frame && frame->windowTitle() == QString::fromStdString(w.title()))
        return frame->centralWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    ADD_FAILURE() << "no frame for " << w.title();
    return {};
  }
  plat::qt::QtView view_{platform_};
};

// A label's ink is where the window drawn with it differs from the window
// drawn without it. Its colour stands out most from what lies under it
// where a stem covers a whole pixel, not at an edge's blend.
struct Ink {
  int pixels = 0;
  double contrast = 1;  // of the inked pixel that stands out most
  bool has(QRgb colour) const { return colours.contains(colour); }
  QSet<QRgb> colours;
};
Ink labelInk(const QImage& with, const QImage& without) {
  Ink ink;
  for (int y = 0; y < with.height(); ++y)
    for (int x = 0; x < with.width(); ++x) {
      if (with.pixel(x, y) == without.pixel(x, y)) continue;
      ++ink.pixels;
      ink.colours.insert(with.pixel(x, y));
      ink.contrast =
          std::max(ink.contrast, plat::qt::contrastRatio(QColor(with.pixel(x, y)), QColor(without.pixel(x, y))));
    }
  return ink;
}

TEST(ContrastRatio, FollowsRelativeLuminance) {
  EXPECT_NEAR(plat::qt::contrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
  EXPECT_NEAR(plat::qt::contrastRatio(QColor(0x33, 0x33, 0x33), Qt::black), 1.66, 0.01);
  EXPECT_NEAR(plat::qt::contrastRatio(Qt::white, QColor(0x33, 0x33, 0x33)), 12.63, 0.01);
  EXPECT_NEAR(plat::qt::contrastRatio(QColor(0x77, 0x77, 0x77), Qt::white), 4.48, 0.01);
}

// The store and bassline panels are dark grey: every label on them (each
// step label on its page) reads at 4.5:1 or more against it. Every other
// label of the window is drawn in its recorded colour.
TEST_F(DrawnWindowTest, LabelsOnTheDarkPanelsReadAgainstThem) {
  plat::Window& w = app::topwindow();
  auto& pages = w.control<plat::PagePanel>("PagePanel2");
  int onDarkPanels = 0;
  for (plat::Control* control : w.controls()) {
    auto* label = dynamic_cast<plat::StaticText*>(control);
    if (!label || label->text().empty()) continue;
    const std::string what = label->name() + " \"" + label->text() + "\"";
    const plat::RectControl* panel = w.parentOf(*label);
    while (panel && panel->kind() != plat::ControlKind::Rectangle) panel = w.parentOf(*panel);
    const bool onDarkPanel = panel && (panel->name() == "Rectangle4" || panel->name() == "Rectangle5");
    if (label->tabPanelIndex() > 0) pages.setValue(label->tabPanelIndex() - 1);
    const QImage with = drawn(w);
    label->setProperty(plat::tag::Visible, false);
    const QImage without = drawn(w);
    label->setProperty(plat::tag::Visible, true);
    const Ink ink = labelInk(with, without);
    EXPECT_GT(ink.pixels, 20) << what << " draws too little";
    if (onDarkPanel) {
      EXPECT_GE(ink.contrast, 4.5) << what;
      ++onDarkPanels;
    } else {
      EXPECT_TRUE(ink.has(plat::qt::toQColor(label->textColor()).rgb())) << what << " is not in its recorded colour";
    }
  }
  EXPECT_EQ(onDarkPanels, 2 + 1 + 16) << "Bank:, Save into..., fwd/bwd and the 16 step labels";
}

// The bounds of what differs between two images of one size.
QRect inkBetween(const QImage& a, const QImage& b) {
  QRect ink;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (a.pixel(x, y) != b.pixel(x, y)) ink |= QRect(x, y, 1, 1);
  return ink;
}

// The size of a text's ink in a font, drawn alone.
QSize inkSizeOf(const QString& text, const QFont& font) {
  QImage blank(400, 100, QImage::Format_ARGB32_Premultiplied);
  blank.fill(Qt::transparent);
  QImage drawn = blank;
  QPainter p(&drawn);
  p.setFont(font);
  p.drawText(20, 60, text);
  p.end();
  return inkBetween(drawn, blank).size();
}

// Every item of every popup shows whole in the popup's recorded box: its ink
// (the popup drawn with the item against the popup drawn with none) is as
// tall and as wide as the item's text drawn alone.
TEST_F(ViewTest, PopupTextsShowWhole) {
  plat::Window* windows[] = {&app::topwindow(), &sound::Window3()};
  int checked = 0;
  for (plat::Window* w : windows) {
    for (plat::Control* control : w->controls()) {
      auto* popup = dynamic_cast<plat::PopupMenu*>(control);
      if (!popup) continue;
      const int recorded = popup->listIndex();
      QWidget content;
      std::unique_ptr<plat::qt::ControlWidget> widget(plat::qt::makeControlWidget(*popup, &content));
      const auto draw = [&] {
        widget->syncFromCore();
        return widget->widget()->grab().toImage();
      };
      for (int i = 0; i < popup->listCount(); ++i) {
        const QString item = QString::fromStdString(popup->items()[static_cast<std::size_t>(i)]);
        popup->setProperty(plat::PopupMenu::ListIndex, -1);
        const QImage none = draw();
        popup->setProperty(plat::PopupMenu::ListIndex, i);
        const QSize ink = inkBetween(draw(), none).size();
        const QSize whole = inkSizeOf(item, widget->widget()->font());
        EXPECT_GE(ink.height(), whole.height()) << popup->name() << " \"" << item.toStdString() << "\" is cut";
        EXPECT_GE(ink.width(), whole.width()) << popup->name() << " \"" << item.toStdString() << "\" is cut";
        ++checked;
      }
      popup->setProperty(plat::PopupMenu::ListIndex, recorded);
    }
  }
  EXPECT_GT(checked, 30);
}

// Whatever the border width, a rectangle's bevel lies on its outermost
// pixels: top and left in the top-left colour, bottom and right in the
// bottom-right colour, with none of the fill outside it.
TEST_F(ViewTest, RectangleBordersReachTheOutermostPixels) {
  plat::Window& w = app::topwindow();
  int checked = 0;
  for (plat::Control* control : w.controls()) {
    auto* rect = dynamic_cast<plat::Rectangle*>(control);
    if (!rect || rect->borderWidth() < 1) continue;
    ++checked;
    // The rectangle alone, its own size, at its recorded place.
    QWidget content;
    content.resize(w.width(), w.height());
    std::unique_ptr<plat::qt::ControlWidget> widget(plat::qt::makeControlWidget(*rect, &content));
    QImage image(rect->width(), rect->height(), QImage::Format_RGB32);
    widget->widget()->render(&image);
    const QRgb topLeft = plat::qt::toQColor(rect->topLeftColor()).rgb();
    const QRgb bottomRight = plat::qt::toQColor(rect->bottomRightColor()).rgb();
    const int midX = rect->width() / 2, midY = rect->height() / 2;
    const int right = rect->width() - 1, bottom = rect->height() - 1;
    EXPECT_EQ(image.pixel(midX, 0), topLeft) << rect->name() << " top";
    EXPECT_EQ(image.pixel(0, midY), topLeft) << rect->name() << " left";
    EXPECT_EQ(image.pixel(midX, bottom), bottomRight) << rect->name() << " bottom";
    EXPECT_EQ(image.pixel(right, midY), bottomRight) << rect->name() << " right";
  }
  EXPECT_GT(checked, 0);
}

// A window is centred over what it is placed over, then moved onto its
// screen: wholly where it fits, its top-left corner on the screen where it
// does not (the main window at twice the scale on a 1280-px screen).
TEST(WindowPlacement, CentredThenKeptOnTheScreen) {
  const QRect screen(0, 0, 1280, 1024);
  const QRect rightScreen(1280, 24, 1920, 1056);  // a second screen, under a 24-px panel
  struct Case {
    const char* what;
    QSize size;
    QRect over;
    QRect screen;
    QPoint topLeft;
  } cases[] = {
      {"fits: centred", {805, 409}, screen, screen, {237, 307}},
      {"wider than the screen", {1610, 818}, screen, screen, {0, 103}},
      {"taller than the screen", {600, 1200}, screen, screen, {340, 0}},
      {"larger, on a screen that does not start at 0", {2000, 1200}, rightScreen, rightScreen, {1280, 24}},
      {"over a window at the screen's corner", {400, 300}, {1100, 800, 300, 200}, screen, {880, 724}},
  };
  for (const Case& c : cases) EXPECT_EQ(plat::qt::placedTopLeft(c.size, c.over, c.screen), c.topLeft) << c.what;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
