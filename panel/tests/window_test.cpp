// The real widgets, offscreen: layout, fonts, loading, and the mouse on the jog buttons.
#include "support.h"
#include "widgets.h"

#include <QApplication>
#include <QFontInfo>
#include <QTest>

namespace panel::test {
namespace {

class Window : public ::testing::Test {
 public:
  Standin standin;
  Binding binding{kStandin};
  MainWindow window{binding};

  // The mouse helpers send events to the native window, which has to be on screen first. A failed
  // ASSERT here keeps the test body from running.
  void SetUp() override {
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  QPushButton* button(const QString& name) { return dynamic_cast<QPushButton*>(window.control(name)); }
  // Through the window system, so that the button that took the press gets its release.
  QPoint centre(const QString& name) { return window.control(name)->geometry().center(); }
  // The point counts from the window's corner, not the button's, because the event goes to the
  // window and Qt picks the widget under it.
  void press(QPoint at, Qt::MouseButton b = Qt::LeftButton) { QTest::mousePress(window.windowHandle(), b, {}, at); }
  void release(QPoint at, Qt::MouseButton b = Qt::LeftButton) { QTest::mouseRelease(window.windowHandle(), b, {}, at); }
  void makeReady() {
    QTest::mouseClick(button(stationToggle(1)), Qt::LeftButton);
    QTest::mouseClick(button(ctl::kReadySwitch), Qt::LeftButton);
    // Leaves only the test's own calls in the log. It also drops scripted statuses, so a test
    // scripts after makeReady.
    standin.clear();
  }
};

// Does not use the Window fixture, whose Standin member would itself load the library.
TEST(WindowStart, StartingAndClosingNeverLoadsTheLibrary) {
  // Holds only if earlier tests have released their copies; otherwise the checks below would say
  // nothing about this window.
  ASSERT_FALSE(Standin::isLoaded(kStandin));
  {
    Binding binding(kStandin);
    MainWindow window(binding);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(350);  // several monitor periods: the timer is off
    window.close();
    EXPECT_FALSE(binding.loaded());
    EXPECT_FALSE(window.monitorTimer().isActive());
  }
  EXPECT_FALSE(Standin::isLoaded(kStandin));
}

// Layout values are divided by 15 in whole numbers, dropping the remainder: 100 becomes 6.
TEST_F(Window, EveryControlStandsWhereItsRowSays) {
  EXPECT_EQ(window.size(), QSize(1008, 737));
  EXPECT_EQ(window.windowTitle(), QStringLiteral("QB4810動作サンプルモジュール"));
  int shown = 0;
  for (const Row& r : mainRows()) {
    QWidget* w = window.control(r.name);
    ASSERT_NE(w, nullptr) << r.name.toStdString();
    if (r.kind == Kind::Hidden) {
      EXPECT_FALSE(w->isVisible()) << r.name.toStdString();
      continue;
    }
    // Lines are counted although their geometry is not compared; hidden rows are left out of the
    // 192.
    ++shown;
    if (r.kind == Kind::Line) continue;  // placed by its end points
    EXPECT_EQ(w->geometry(), QRect(r.left / 15, r.top / 15, r.width / 15, r.height / 15)) << r.name.toStdString();
  }
  EXPECT_EQ(shown, 192);
}

TEST_F(Window, FreshWindowShowsInitialTextsAndReleasedToggles) {
  const QHash<QString, QString> expected{{ctl::kBoardType, "1"},   {ctl::kCommandAxis, "-1"}, {stationCodeField(1), "65"},
                                         {ctl::kCommCycle, "20"}, {ctl::kInterruptConst, "0"}, {ctl::kReadyFlag, "0"},
                                         {ctl::kKeypadTarget, "INO59"}};
  for (auto it = expected.begin(); it != expected.end(); ++it) EXPECT_EQ(window.text(it.key()), it.value());
  for (const Row& r : mainRows()) {
    if (r.kind == Kind::Toggle) {
      EXPECT_FALSE(window.isPressed(r.name)) << r.name.toStdString();
    }
  }
  EXPECT_FALSE(window.monitorTimer().isActive());
  // isHidden asks about the line's own state, whereas isVisible would also be false if just its
  // parent were hidden.
  EXPECT_TRUE(window.statusLine()->isHidden());
  // Typed text is shown as typed, never read as markup.
  EXPECT_EQ(window.findChild<QLabel*>(ctl::kTarget)->textFormat(), Qt::PlainText);
}

TEST_F(Window, JapaneseFontIsFound) {
  auto* caption = window.findChild<QPushButton*>(ctl::kReadySwitch);
  // QFontInfo tells which font was really matched, so a missing font shows up here even though the
  // widget still names the one it asked for.
  const QFontInfo info(caption->font());
  EXPECT_TRUE(info.family().contains("Noto Sans CJK")) << info.family().toStdString();
  EXPECT_EQ(caption->font().pixelSize(), 12);
  EXPECT_EQ(window.findChild<QLabel*>(ctl::kTarget)->font().pixelSize(), 19);
}

TEST_F(Window, ReadySwitchStartsTheMonitor) {
  makeReady();
  // After makeReady, which would wipe it. Each later MonGet then returns 4321 as its first output.
  standin.script("MonGet", 0, 4321, 0, 0);
  EXPECT_TRUE(window.monitorTimer().isActive());
  EXPECT_EQ(button(ctl::kReadySwitch)->text(), QStringLiteral("運転終了"));
  // Runs the event loop long enough for the monitor timer to fire, which fills the speed field
  // without a call to tick().
  QTest::qWait(250);
  EXPECT_EQ(window.text(ctl::kSpeed1), "4321");
}

// One way for a jog to end. The function gets the fixture, so it can use the mouse helpers as well
// as the window itself.
struct JogEnd {
  const char* what;
  std::function<void(Window&)> end;
  friend void PrintTo(const JogEnd& c, std::ostream* os) { *os << c.what; }
};

class JogEnds : public Window, public ::testing::WithParamInterface<JogEnd> {};

// However the press ends, exactly one AxDown must follow. The whole log is compared, so a missing
// hold and a doubled one both fail.
TEST_P(JogEnds, AJogIsAlwaysHeld) {
  makeReady();
  press(centre(ctl::kJogPlus));
  ASSERT_EQ(standin.calls(), std::vector<std::string>{"AxFeedOp(1,10000,0,0)"});
  GetParam().end(*this);
  EXPECT_EQ(standin.calls(), (std::vector<std::string>{"AxFeedOp(1,10000,0,0)", "AxDown(1)"}));
  EXPECT_FALSE(window.panel().jogging());
}

// The last three cases send no mouse release at all: hiding, closing or losing the focus has to
// stop the axis by itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, JogEnds,
    ::testing::Values(
        JogEnd{"released on the button", [](Window& w) { w.release(w.centre(ctl::kJogPlus)); }},
        JogEnd{"released far outside",
               [](Window& w) {
                 // The button that took the press keeps receiving the mouse, so a release at a
                 // point away from it must still reach it.
                 QTest::mouseMove(w.window.windowHandle(), QPoint(900, 700));
                 w.release(QPoint(900, 700));
               }},
        JogEnd{"window hidden", [](Window& w) { w.window.hide(); }},
        JogEnd{"window closed", [](Window& w) { w.window.close(); }},
        JogEnd{"focus taken", [](Window& w) { w.button(ctl::kPositioningStart)->setFocus(); }}),
    caseName<JogEnd>);

TEST_F(Window, AnyMouseButtonJogsAndMovingOutDoesNotStop) {
  makeReady();
  // A plain Qt button reacts to the left button only, so this checks handling that the jog buttons
  // add. The minus button sends -10000 where plus sends 10000.
  press(centre(ctl::kJogMinus), Qt::RightButton);
  QTest::mouseMove(window.windowHandle(), QPoint(20, 20));
  EXPECT_EQ(standin.calls(), std::vector<std::string>{"AxFeedOp(1,-10000,0,0)"});
  EXPECT_TRUE(button(ctl::kJogMinus)->isDown());
  release(QPoint(20, 20), Qt::RightButton);
  EXPECT_EQ(standin.calls().back(), "AxDown(1)");
  // Together with the line above: one start and one hold, so moving the pointer off the button
  // sent nothing.
  EXPECT_EQ(standin.calls().size(), 2u);
}

TEST_F(Window, KeypadOpensOnValueFieldsOnly) {
  QTest::mouseDClick(window.control(ctl::kAlarmCode), Qt::LeftButton);
  EXPECT_FALSE(window.keypad().isVisible());
  QTest::mouseDClick(window.control(ctl::kTarget), Qt::LeftButton);
  ASSERT_TRUE(window.keypad().isVisible());
  // The keypad starts from the field's present text, not from zero.
  EXPECT_EQ(window.keypad().readout()->text(), "100000");
  EXPECT_EQ(window.keypad().size(), QSize(202, 203));
  EXPECT_EQ(window.keypad().windowTitle(), QStringLiteral("１０ＫＥＹＰＡＤ"));
  QTest::keyClick(window.keypad().readout(), Qt::Key_Escape);  // the readout passes Esc on
  EXPECT_FALSE(window.keypad().isVisible());
  EXPECT_EQ(window.text(ctl::kTarget), "100000");
}

TEST_F(Window, KeypadButtonsEditTheField) {
  makeReady();
  QTest::mouseDClick(window.control(ctl::kTarget), Qt::LeftButton);
  // Number keys are named by this prefix and an index. Index 10 is the sign key: clear, sign, 5
  // and OK give -5.
  const QString number = QLatin1String(ctl::kNumberKey);
  for (const QString& key : {QString(ctl::kClearKey), number + "10", number + "5", QString(ctl::kOkKey)})
    QTest::mouseClick(window.keypad().button(key), Qt::LeftButton);
  EXPECT_EQ(window.text(ctl::kTarget), "-5");
  EXPECT_FALSE(window.keypad().isVisible());
}

// The window's side of the missing library: the timer goes on, the message appears once, and the
// window grows to make room for it.
TEST(WindowFailure, MissingLibraryIsShownOnceInTheStatusLine) {
  Binding binding("/nonexistent/libmvctrl00.so");
  MainWindow window(binding);
  window.show();
  QTest::mouseClick(dynamic_cast<QPushButton*>(window.control(stationToggle(1))), Qt::LeftButton);
  QTest::mouseClick(dynamic_cast<QPushButton*>(window.control(ctl::kReadySwitch)), Qt::LeftButton);
  QTest::qWait(250);  // ticks keep running and keep failing quietly
  EXPECT_TRUE(window.monitorTimer().isActive());
  EXPECT_TRUE(window.statusLine()->isVisible());
  EXPECT_EQ(window.statusLine()->text().count("読み込めません"), 1);
  EXPECT_GT(window.height(), 737) << "the line lies below the controls";
}


// The same clicks and ticks with and without failures: the controls look the
// same to the pixel; only the status line below them is added.
struct PixelCase {
  // The lists are applied in order: failures are scripted first, then the buttons are clicked,
  // then the ticks are run.
  const char* what;
  std::vector<std::pair<const char*, int32_t>> failing;  // every call of these fails
  std::vector<QString> clicks;
  int ticks;
  friend void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.what; }
};

class FailurePixels : public ::testing::TestWithParam<PixelCase> {
 public:
  // The window's controls after the case's clicks and ticks, and whether the
  // status line was shown below them.
  std::pair<QImage, bool> run(bool fail) {
    // Comes first because its constructor resets the library, so nothing scripted in an earlier
    // run carries over. The binding opens the same path and gets the same copy, so scripts set now
    // apply to its calls.
    Standin standin;
    if (fail)
      for (const auto& [function, status] : GetParam().failing) standin.script(function, status, 0, 0, 0);
    Binding binding(kStandin);
    MainWindow window(binding);
    window.show();
    // An inactive window may be drawn differently, so both runs wait for the same state. EXPECT is
    // used because ASSERT cannot stand in a function that returns a value.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    for (const QString& name : GetParam().clicks)
      QTest::mouseClick(dynamic_cast<QPushButton*>(window.control(name)), Qt::LeftButton);
    // From here the case alone sets the number of ticks; with the timer on it would depend on the
    // speed of the machine.
    window.setTimerRunning(false);
    for (int i = 0; i < GetParam().ticks; ++i) window.panel().tick();
    QApplication::processEvents();
    const bool shown = window.statusLine()->isVisible();
    EXPECT_EQ(window.height() > 737, shown);
    // Grabs just the area of the controls, so the added status line is not part of the comparison.
    const QImage controls = window.grab(QRect(0, 0, 1008, 737)).toImage();
    window.close();
    return {controls, shown};
  }
};

TEST_P(FailurePixels, ControlsLookTheSameWithTheStatusLine) {
  const auto [good, goodShown] = run(false);
  const auto [bad, badShown] = run(true);
  EXPECT_FALSE(goodShown);
  EXPECT_TRUE(badShown);
  // Makes sure that real pictures are compared: two empty images would be equal too.
  ASSERT_EQ(good.size(), QSize(1008, 737));
  EXPECT_TRUE(good == bad) << "a control moved or changed colour";
}

// Twenty ticks make each read fail again and again, so the pixels are also compared after repeated
// failures.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailurePixels,
    ::testing::Values(PixelCase{"open fails", {{"BdOpen", MV_ERR_OPEN}}, {stationToggle(1), ctl::kReadySwitch}, 0},
                      PixelCase{"servo on fails", {{"SvOn", MV_ERR_SERVO_ON_TIMEOUT}}, {stationToggle(1), ctl::kReadySwitch, ctl::kServoToggle}, 0},
                      PixelCase{"every monitor read fails",
                                {{"AlmGet", MV_ERR_NOT_OPEN},
                                 {"MonGet", MV_ERR_NOT_OPEN},
                                 {"StdtGet", MV_ERR_NOT_OPEN},
                                 {"IpNumGet", MV_ERR_NOT_OPEN}},
                                {stationToggle(1), ctl::kReadySwitch},
                                20}),
    caseName<PixelCase>);

TEST_F(Window, AClickOnTheStatusLineDismissesItAndTheWindowShrinksBack) {
  makeReady();
  standin.script("SvOn", MV_ERR_SERVO_ON_TIMEOUT);
  QTest::mouseClick(button(ctl::kServoToggle), Qt::LeftButton);
  ASSERT_TRUE(window.statusLine()->isVisible());
  EXPECT_TRUE(window.statusLine()->text().startsWith("SvOn -10: "));
  // The controls take rows 0 to 736, so 737 is the first row below them.
  EXPECT_EQ(window.statusLine()->geometry().top(), 737) << "the line starts below the controls";
  QTest::mouseClick(window.statusLine(), Qt::LeftButton);
  EXPECT_TRUE(window.statusLine()->isHidden());
  EXPECT_EQ(window.size(), QSize(1008, 737));
}

}  // namespace
}  // namespace panel::test
