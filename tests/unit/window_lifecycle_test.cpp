// The life of a window as the view sees it: every window the view is told of
// is one it can keep a frame over until it is told the window closed.

#include <set>

#include "fixture.h"

namespace {

// Keeps a "frame" per announced window, as the Qt view does.
class FrameKeeper : public plat::WindowObserver {
 public:
  void windowOpened(plat::Window& window) override { frames.insert(&window); }
  void windowShown(plat::Window&) override {}
  void windowClosed(plat::Window& window) override { frames.erase(&window); }
  std::set<plat::Window*> frames;
};

class SelfClosingWindow : public plat::Window {
 public:
  explicit SelfClosingWindow(plat::Platform& p) : plat::Window(p, "selfclosing") {
    handlers().add("Open", [this](const plat::Event&) {
      close();
      return false;
    });
  }
};

class WindowLifecycleTest : public testing_support::PlatformTest {
 protected:
  WindowLifecycleTest() { platform_.setWindowObserver(&view_); }
  ~WindowLifecycleTest() override { platform_.setWindowObserver(nullptr); }
  FrameKeeper view_;
};

TEST_F(WindowLifecycleTest, AWindowClosingInItsOpenHandlerLeavesNothingBehind) {
  plat::Window& w = plat::implicitInstance<SelfClosingWindow>("selfclosing");
  EXPECT_FALSE(w.isOpen());
  EXPECT_TRUE(view_.frames.empty()) << "the view keeps a frame over a window that is already closing";
  EXPECT_EQ(platform_.implicitWindow("selfclosing"), nullptr);

  loop_.turn();  // closed windows are freed at the loop's next turn
  EXPECT_TRUE(platform_.openWindows().empty());
  EXPECT_TRUE(view_.frames.empty());

  // The accessor builds afresh each time, and each closes again.
  plat::implicitInstance<SelfClosingWindow>("selfclosing");
  loop_.turn();
  EXPECT_TRUE(platform_.openWindows().empty());
  EXPECT_TRUE(view_.frames.empty());
  EXPECT_TRUE(errors_.empty());
}

}  // namespace
