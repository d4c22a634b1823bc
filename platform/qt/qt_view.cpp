#include "platform/qt/qt_view.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QMainWindow>
#include <QMenuBar>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>

#include <vector>

#include "platform/core/application.h"
#include "platform/core/menu.h"
#include "platform/qt/placement.h"
#include "platform/qt/qt_loop.h"
#include "platform/qt/qt_widgets.h"

namespace plat::qt {

namespace {

// The content area: paints the window's colour and backdrop, takes the
// presses no control widget took, and every key of the window.
class ContentWidget : public QWidget {
 public:
  ContentWidget(Window& window, QWidget* parent) : QWidget(parent), window_(window) { setFocusPolicy(Qt::StrongFocus); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (window_.hasBackColor()) p.fillRect(rect(), toQColor(window_.backColor()));
    if (window_.backdrop()) p.drawPixmap(0, 0, pixmapFor(*window_.backdrop()));
  }
  void mousePressEvent(QMouseEvent* e) override {
    const int x = static_cast<int>(e->position().x()), y = static_cast<int>(e->position().y());
    Window& w = window_;
    deliver("mouse press", [&w, x, y] { w.pressAt(x, y); });
  }
  void keyPressEvent(QKeyEvent* e) override {
    KeyboardState& keys = platform().keyboard();
    // X11 key codes are Linux input codes plus 8: the physical key.
    const auto code = keyFromLinuxCode(static_cast<int>(e->nativeScanCode()) - 8);
    if (code) {
      keys.press(*code);
      if (isModifierKey(*code)) return;  // a modifier alone raises nothing
    }
    const std::string text = e->text().toStdString();
    Window& w = window_;
    const Window::KeyPress press{code, text, e->isAutoRepeat()};
    deliver(w.className() + ".KeyDown", [&w, &press] { w.keyDown(press); });
  }
  void keyReleaseEvent(QKeyEvent* e) override {
    if (e->isAutoRepeat()) return;  // the key is still held
    if (const auto code = keyFromLinuxCode(static_cast<int>(e->nativeScanCode()) - 8))
      platform().keyboard().release(*code);
  }
  void focusOutEvent(QFocusEvent*) override { platform().keyboard().clear(); }

 private:
  Window& window_;
};

// Qt's menu bar takes the keyboard after a lone Alt, so that a plain letter
// opens a menu and no key reaches the window: the program's key map must
// win. Menus still open by a click and by Alt with their letter.
class NoAltMenuStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returned) const override {
    if (hint == SH_MenuBar_AltKeyNavigation) return 0;
    return QProxyStyle::styleHint(hint, option, widget, returned);
  }
};

}  // namespace

class WindowFrame : public QMainWindow {
 public:
  WindowFrame(Window& window) : window_(window) {
    content_ = new ContentWidget(window, this);
    setCentralWidget(content_);
    setFocusProxy(content_);
    setFrameHints();
    buildMenus();
    keepFixedTimer_.setSingleShot(true);
    keepFixedTimer_.setInterval(kKeepFixedDelayMs);
    QObject::connect(&keepFixedTimer_, &QTimer::timeout, this, [this] { keepFixed(); });
    for (Control* control : window.controls()) {
      auto* rc = dynamic_cast<RectControl*>(control);
      if (!rc) continue;
      ControlWidget* w = makeControlWidget(*rc, content_);
      widgets_.push_back({rc, w});
      const bool affectsPages = rc->kind() == ControlKind::PagePanel;
      rc->setObserver([this, w, affectsPages](std::uint16_t tag) {
        w->syncFromCore();
        if (tag == tag::Visible || (affectsPages && tag == PagePanel::Value)) syncVisibility();
      });
    }
    window.setObserver([this](std::uint16_t) { syncWindow(); });
    syncWindow();
    syncVisibility();
  }

  void detach() {
    for (auto& [control, widget] : widgets_) control->setObserver({});
    window_.setObserver({});
    widgets_.clear();
  }

  void syncWindow() {
    setWindowTitle(QString::fromStdString(window_.title()));
    const QSize size(window_.width(), window_.height());
    if (window_.resizeable()) {
      content_->setMinimumSize(window_.minWidth(), window_.minHeight());
      content_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
      if (!sized_) {
        // The frame's first size: the recorded content plus any menu bar.
        const int menuHeight = menuWidget() ? menuWidget()->sizeHint().height() : 0;
        resize(size.width(), size.height() + menuHeight);
      }
    } else {
      // The frame itself is fixed, not only its content: the window manager
      // then offers neither resizing nor maximising.
      content_->setFixedSize(size);
      layout()->setSizeConstraint(QLayout::SetFixedSize);
    }
    sized_ = true;
    content_->update();
    if (window_.visible() && !isVisible()) showPlaced();
    if (!window_.visible() && isVisible()) hide();
  }

  // Shows the frame; the first time, where the window's placement code asks.
  void showPlaced() {
    if (!placed_) {
      placed_ = true;
      if (layout()) layout()->activate();  // a fixed frame takes its size now
      QRect over;
      if (window_.placement() == 1) {
        // Over the window in front, if there is one.
        if (QWidget* front = QApplication::activeWindow(); front && front != this) over = front->frameGeometry();
      }
      QScreen* screen = over.isNull() ? nullptr : QGuiApplication::screenAt(over.center());
      if (!screen) screen = QGuiApplication::primaryScreen();
      if (window_.placement() == 2 || (window_.placement() == 1 && over.isNull())) {
        if (screen) over = screen->availableGeometry();
      }
      if (!over.isNull() && screen) move(placedTopLeft(frameGeometry().size(), over, screen->availableGeometry()));
    }
    show();
  }

  ContentWidget* content() const { return content_; }

  void syncVisibility() {
    for (auto& [control, widget] : widgets_) widget->widget()->setVisible(window_.isShown(*control));
  }

 protected:
  void closeEvent(QCloseEvent* e) override {
    // The core decides: its Close handler runs, and the view hears of the
    // close from the core.
    e->ignore();
    Window& w = window_;
    deliver(w.className() + ".Close", [&w] { w.close(); });
  }

  // A fixed frame's size hints stop a window manager that honours them, but
  // another program, or a window manager that grants the request anyway, can
  // still resize or maximise it: the frame then asks to be as fixed again.
  void resizeEvent(QResizeEvent* e) override {
    QMainWindow::resizeEvent(e);
    keepFixedLater();
  }
  void changeEvent(QEvent* e) override {
    QMainWindow::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange) keepFixedLater();
  }

 private:
  // Once for a burst of changes, and a little later: a window manager that
  // maximises tells of the new size before the new state, and a size asked
  // for in between would become the size it restores.
  void keepFixedLater() {
    if (window_.resizeable() || keepFixedTimer_.isActive()) return;
    keepFixedTimer_.start();
  }

  void keepFixed() {
    const QSize fixed = minimumSize();
    if (!isVisible() || fixed != maximumSize()) return;  // not shown, or not yet laid out
    constexpr Qt::WindowStates kSized = Qt::WindowMaximized | Qt::WindowFullScreen;
    if (!(windowState() & kSized) && size() == fixed) {
      unansweredAsks_ = 0;
      return;
    }
    // A window manager that insists on its own size (a tiling one) would
    // answer every ask with another resize: after a few, its size stands.
    constexpr int kMaxUnansweredAsks = 3;
    if (unansweredAsks_ >= kMaxUnansweredAsks) return;
    ++unansweredAsks_;
    if (windowState() & kSized) {
      // Leaving the state brings the size from before it back.
      setWindowState(windowState() & ~kSized);
    } else {
      resize(fixed);
    }
  }

  // The title bar's buttons as the record gives them.
  void setFrameHints() {
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                            Qt::WindowCloseButtonHint;
    if (window_.minimizeButton()) flags |= Qt::WindowMinimizeButtonHint;
    if (window_.maximizeButton() && window_.resizeable()) flags |= Qt::WindowMaximizeButtonHint;
    setWindowFlags(flags);
  }

  void buildMenus() {
    MenuItem* bar = window_.menuBar();
    if (!bar) return;
    QMenu* help = nullptr;
    std::vector<MenuItem*> appItems;
    for (const auto& top : bar->children()) {
      QMenu* menu = menuBar()->addMenu(QString::fromStdString(top->text));
      for (const auto& item : top->children()) {
        if (item->isApplicationMenuItem()) appItems.push_back(item.get());
        else addAction(menu, *item);
      }
    }
    if (!appItems.empty()) {
      // Linux desktops keep About in a Help menu at the right end.
      auto* corner = new QMenuBar(menuBar());
      help = corner->addMenu("&Help");
      for (MenuItem* item : appItems) addAction(help, *item);
      menuBar()->setCornerWidget(corner, Qt::TopRightCorner);
    }
  }

  void addAction(QMenu* menu, const MenuItem& item) {
    QAction* action = menu->addAction(QString::fromStdString(item.text));
    QString shortcut = QString::fromStdString(item.keyboardShortcut);
    shortcut.replace("Cmd", "Ctrl");
    if (!shortcut.isEmpty()) {
      action->setShortcut(QKeySequence(shortcut));
      action->setShortcutContext(Qt::ApplicationShortcut);
    }
    const std::string name = item.name;
    QObject::connect(action, &QAction::triggered, action, [name] {
      deliver(name + "_Action", [&name] {
        if (Application* app = platform().application()) app->chooseMenuItem(name);
      });
    });
  }

  Window& window_;
  ContentWidget* content_;
  std::vector<std::pair<RectControl*, ControlWidget*>> widgets_;
  bool sized_ = false;
  bool placed_ = false;
  static constexpr int kKeepFixedDelayMs = 100;
  QTimer keepFixedTimer_;
  int unansweredAsks_ = 0;
};

// Every key pressed in a window goes to its content, and so to the window's
// KeyDown, whichever widget of the frame Qt would give it to: the menu bar
// keeps the keyboard after a menu is dismissed with Escape. Shortcuts (Quit
// on Ctrl+Q) are matched before a key press is delivered, and open menus
// and popups are windows of their own: both keep their keys.
class KeyRouter : public QObject {
 public:
  bool eventFilter(QObject* target, QEvent* event) override {
    const auto type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::FocusIn) return false;
    auto* widget = qobject_cast<QWidget*>(target);
    auto* frame = widget ? dynamic_cast<WindowFrame*>(widget->window()) : nullptr;
    if (!frame || widget == frame->content()) return false;
    QPointer<QWidget> content = frame->content();
    if (type == QEvent::FocusIn) {
      // Give the keyboard back at once, so the menu bar leaves its keyboard
      // mode and shows no highlighted menu.
      QTimer::singleShot(0, content, [content] {
        if (content) content->setFocus(Qt::OtherFocusReason);
      });
      return false;
    }
    QCoreApplication::sendEvent(content, event);
    return true;
  }
};

QtView::QtView(Platform& platform) : platform_(platform), keyRouter_(std::make_unique<KeyRouter>()) {
  QApplication::setStyle(new NoAltMenuStyle);
  qApp->installEventFilter(keyRouter_.get());
}

QtView::~QtView() {
  qApp->removeEventFilter(keyRouter_.get());
  for (auto& [window, frame] : frames_) {
    frame->detach();
    delete frame;
  }
}

void QtView::windowOpened(Window& window) { frames_[&window] = new WindowFrame(window); }

void QtView::windowShown(Window& window) {
  auto it = frames_.find(&window);
  if (it == frames_.end()) return;
  it->second->showPlaced();
  it->second->raise();
  it->second->activateWindow();
}

void QtView::windowClosed(Window& window) {
  auto it = frames_.find(&window);
  if (it == frames_.end()) return;
  WindowFrame* frame = it->second;
  frames_.erase(it);
  frame->detach();
  frame->hide();
  frame->deleteLater();  // its own event handler may be on the stack
}

}  // namespace plat::qt
