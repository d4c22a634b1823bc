// The application shell: start-up, menus, quitting, the about window, the
// picture items and the unhandled-exception path.
#include <gtest/gtest.h>

#include <fstream>

#include "app/aboutwin.h"
#include "app/app.h"
#include "app/menubar.h"
#include "app/startup.h"
#include "app/topwindow.h"
#include "fixture.h"
#include "mainwindow/pictures.h"
#include "platform/core/menu.h"

namespace {

// Drives the application shell on a test platform and reads the results back from the platform's
// windows, the loop's quit code and the collected error lines. ShellTest cases use the fixture's
// platform_, loop_ and errors_, and those that need the menus or the main window call app::StartUp
// first. Input arrives through chooseMenuItem, click, pressAt or close. PartialStoreTest cases
// build a platform of their own instead, so that pictures can be absent or a start-up step can
// throw.
class ShellTest : public testing_support::PlatformTest {};

TEST_F(ShellTest, StartUpRunsItsStepsInOrderAndOpensTheMainWindow) {
  std::vector<std::string> steps;
  // The hook is called with a step's name before that step does its work. At "NewAppInstance" the
  // application is therefore still null, and at "MakeDefaultView" the main window does not exist
  // yet.
  app::StartUp([&](std::string_view step) {
    steps.emplace_back(step);
    if (step == "NewAppInstance") {
      EXPECT_EQ(platform_.fileTypes().size(), 1u) << "file types come before the application object";
      EXPECT_EQ(platform_.application(), nullptr);
    }
    if (step == "MakeDefaultView") {
      EXPECT_TRUE(app::application().hasMenuHandler("Aboutmenu"));
      EXPECT_EQ(platform_.implicitWindow("topwindow"), nullptr);
    }
  });
  EXPECT_EQ(steps, (std::vector<std::string>{"InitFileTypes", "NewAppInstance", "ApplicationAddMenuHandlers",
                                             "MakeDefaultView"}));
  const auto& type = platform_.fileTypes().at(0);
  EXPECT_EQ(type.name, "text");
  EXPECT_EQ(type.macType, "TEXT");
  EXPECT_EQ(type.macCreator, "R*ch");

  app::TopWindow& main = app::topwindow();
  EXPECT_EQ(&main, platform_.implicitWindow("topwindow"));
  EXPECT_EQ(main.title(), "Kelbrint QV418");
  EXPECT_EQ(main.width(), 805);
  EXPECT_EQ(main.height(), 390);
  EXPECT_FALSE(main.resizeable());
  EXPECT_TRUE(main.visible());
  // One shared menu bar for the application and the main window.
  EXPECT_EQ(main.menuBar(), app::application().menuBar());
  // Pointers are compared, so a second bar with equal items would fail here.
  EXPECT_EQ(main.menuBar(), &app::menuBar1());
}

TEST_F(ShellTest, TheMenuBarHoldsQuitAndTheAboutItem) {
  app::StartUp();
  plat::MenuItem& bar = app::menuBar1();
  ASSERT_EQ(bar.children().size(), 1u);
  plat::MenuItem* file = bar.child("FileMenu");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->text, "&File");
  ASSERT_EQ(file->children().size(), 2u);
  EXPECT_EQ(file->children()[0]->name, "FileQuit");
  EXPECT_EQ(file->children()[0]->text, "Quit");
  EXPECT_EQ(file->children()[0]->keyboardShortcut, "Cmd+Q");
  EXPECT_FALSE(file->children()[0]->isApplicationMenuItem());
  // lookup searches below the direct children: the bar's one child is FileMenu, yet Aboutmenu is
  // found from the bar.
  plat::MenuItem* about = bar.lookup("Aboutmenu");
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about->text, "About Kelbrint QV-418...");
  EXPECT_TRUE(about->isApplicationMenuItem());
  EXPECT_EQ(bar.lookup("UntitledMenu0"), nullptr);
}

TEST_F(ShellTest, QuitAndClosingTheMainWindowBothQuitWithZero) {
  app::StartUp();
  // The false is the expected answer even though the choice took effect; the quit code shows that
  // it did.
  EXPECT_FALSE(app::application().chooseMenuItem("FileQuit"));
  EXPECT_EQ(loop_.quitCode(), 0);

  // Without this reset the check after close() would pass on the 0 left by FileQuit, even if
  // closing the window did nothing.
  loop_ = plat::VirtualLoop();  // forget the first quit
  app::topwindow().close();
  EXPECT_EQ(loop_.quitCode(), 0);
  EXPECT_EQ(platform_.implicitWindow("topwindow"), nullptr);
}

TEST_F(ShellTest, AboutShowsOneWindowThatAClickAnywhereCloses) {
  app::StartUp();
  EXPECT_FALSE(app::application().chooseMenuItem("Aboutmenu"));
  plat::Window* about = platform_.implicitWindow("aboutwin");
  ASSERT_NE(about, nullptr);
  EXPECT_FALSE(app::application().chooseMenuItem("Aboutmenu"));
  EXPECT_EQ(platform_.implicitWindow("aboutwin"), about) << "a second About builds no second window";
  ASSERT_EQ(about->controls().size(), 3u);
  auto& text = about->control<plat::StaticText>("StaticText3");
  // A text cut at 255 characters would fail here, and one that lost its end would fail the next
  // check.
  EXPECT_GT(text.text().size(), 255u);
  EXPECT_TRUE(text.text().ends_with(" Click to close."));
  EXPECT_EQ(about->title(), "About");
  EXPECT_EQ(about->width(), 346);

  // Change a label, then click on it: the window closes.
  about->control<plat::StaticText>("StaticText1").setText("changed");
  // The press is given in window coordinates, not sent to the label, so the test also covers how a
  // press over a control reaches the window.
  about->pressAt(20, 20);
  EXPECT_EQ(platform_.implicitWindow("aboutwin"), nullptr);

  // The next About builds a new window from its records.
  app::application().chooseMenuItem("Aboutmenu");
  plat::Window* again = platform_.implicitWindow("aboutwin");
  ASSERT_NE(again, nullptr);
  // The label has its first text again, so the "changed" set on the closed window was not carried
  // over.
  EXPECT_EQ(again->control<plat::StaticText>("StaticText1").text(), "vorstel freeware");
  again->pressAt(300, 240);  // bare background
  EXPECT_EQ(platform_.implicitWindow("aboutwin"), nullptr);
  loop_.turn();  // the closed windows are freed at the next turn
  // The one left is the main window; both closed About windows are out of the list.
  EXPECT_EQ(platform_.openWindows().size(), 1u);
}

TEST_F(ShellTest, ALampPictureIsOneSharedTransparentObject) {
  // No StartUp is needed here: the pictures load with only the fixture's platform in place.
  const plat::PictureRef on = mainwindow::lighton();
  ASSERT_NE(on, nullptr);
  EXPECT_EQ(mainwindow::lighton(), on);
  EXPECT_NE(mainwindow::lightoff(), on);
  EXPECT_EQ(mainwindow::lightoff(), mainwindow::lightoff());
  EXPECT_EQ(on->transparent(), 1);
  EXPECT_EQ(on->width(), 20);
  EXPECT_EQ(on->height(), 20);
  const plat::PictureRef backdrop = mainwindow::panel();
  ASSERT_NE(backdrop, nullptr);
  EXPECT_EQ(backdrop->transparent(), 0);
  EXPECT_EQ(backdrop->width(), 580);
  EXPECT_EQ(backdrop->height(), 200);
}

TEST_F(ShellTest, AnExceptionInAHandlerIsReportedWithItsNameAndTheLoopGoesOn) {
  app::StartUp();
  plat::Window& w = app::topwindow();
  auto& button = w.newControl<plat::PushButton>();
  w.addControl("thrower", button);
  button.setProperty(plat::tag::Width, 10);
  button.setProperty(plat::tag::Height, 10);
  button.setProperty(plat::tag::Visible, true);
  button.setProperty(plat::tag::Enabled, true);
  // The handler's key is control name, underscore, event name: "thrower" and "Action" give
  // "thrower_Action". The key must match the names used in addControl and bindEvent.
  w.handlers().add("thrower_Action", [](const plat::Event&) -> bool { throw plat::NilObjectException("x"); });
  w.bindEvent(button, "Action");
  // Posting the click makes the handler throw inside a loop turn. turn() has to return normally
  // for the checks below to be reached.
  loop_.post([&] { button.click(); });
  loop_.turn();
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_NE(errors_[0].find("thrower_Action"), std::string::npos);
  EXPECT_NE(platform_.implicitWindow("topwindow"), nullptr) << "the user's work stays open";
  EXPECT_FALSE(loop_.quitCode().has_value());
}

// A platform of its own, on a resource store with parts missing.
class PartialStoreTest : public ::testing::Test {
 protected:
  plat::audio::MixerEngine engine_{44100};
  testing_support::ScratchFolder scratch_;
  // Members are initialised in the order they are declared, so scratch_ must stay above store_,
  // which takes its path from it.
  std::filesystem::path store_ = scratch_.path() / "partial-store";
  // Only 168.png is put in the store. That is enough for lightoff, and leaves lighton and panel
  // without their files.
  void SetUp() override {
    std::filesystem::create_directories(store_ / "picture");
    std::filesystem::copy_file(std::filesystem::path(QV_RESOURCE_DIR) / "picture" / "168.png",
                               store_ / "picture" / "168.png");
  }
};

TEST_F(PartialStoreTest, AMissingLampRaisesNilWhileAMissingPanelGivesNil) {
  // The loop is declared before the platform that points to it, so it is destroyed after the
  // platform.
  plat::VirtualLoop loop;
  plat::Platform platform(
      {.loop = &loop, .audio = &engine_, .resourceDir = store_, .errorSink = [](std::string_view) {}});
  EXPECT_NE(mainwindow::lightoff(), nullptr);
  EXPECT_THROW(mainwindow::lighton(), plat::NilObjectException);
  EXPECT_THROW(mainwindow::lighton(), plat::NilObjectException) << "tried again, fails again";
  // A caller of panel must be ready for nullptr, whereas a missing lighton shows up as an
  // exception.
  EXPECT_EQ(mainwindow::panel(), nullptr);
  // Once the picture is there, the next call loads and keeps it.
  std::filesystem::copy_file(std::filesystem::path(QV_RESOURCE_DIR) / "picture" / "170.png",
                             store_ / "picture" / "170.png");
  // The earlier nullptr was not kept as the answer, so a picture that arrives late is still found.
  EXPECT_NE(mainwindow::panel(), nullptr);
}

TEST_F(PartialStoreTest, WithoutAStoreEveryPictureRaisesNil) {
  plat::VirtualLoop loop;
  std::vector<std::string> errors;
  // The "absent" folder is not created, so there is no store at all. In that case panel raises
  // too, instead of giving nullptr as it does when only its own file is missing.
  plat::Platform platform(
      {.loop = &loop, .audio = &engine_, .resourceDir = store_ / "absent", .errorSink = [&](std::string_view l) {
         errors.emplace_back(l);
       }});
  EXPECT_THROW(mainwindow::lightoff(), plat::NilObjectException);
  EXPECT_THROW(mainwindow::panel(), plat::NilObjectException);
}

TEST_F(PartialStoreTest, AnExceptionDuringStartUpEndsWithStatusOneAndNoWindow) {
  // One failure comes before the application object exists, the other after the menu handlers are
  // in place. Each round has a new loop, platform and error list, so the count of one error holds
  // for that round alone.
  for (const char* failing : {"NewAppInstance", "MakeDefaultView"}) {
    plat::VirtualLoop loop;
    std::vector<std::string> errors;
    plat::Platform platform(
        {.loop = &loop, .audio = &engine_, .resourceDir = QV_RESOURCE_DIR, .errorSink = [&](std::string_view l) {
           errors.emplace_back(l);
         }});
    // Main has to turn the exception into a status: if it let it through, the test would fail
    // here. The exception is a plain std::runtime_error, so handling only the platform's own
    // exception types would not be enough.
    const int status = app::Main(platform, [&](std::string_view step) {
      if (step == failing) throw std::runtime_error("injected");
    });
    EXPECT_EQ(status, 1) << failing;
    ASSERT_EQ(errors.size(), 1u) << failing;
    EXPECT_NE(errors[0].find("injected"), std::string::npos);
    EXPECT_TRUE(platform.openWindows().empty()) << failing;
  }
}

}  // namespace
