// The status line: every failed call, what its status means, and when it goes.
#include "status_text.h"
#include "support.h"

#include <mvctrl00_status.h>

#include <functional>

namespace panel::test {
namespace {

using Step = std::function<void(PanelFixture&)>;

// The lines of the status line.
QStringList lines(const MapView& view) { return view.status.isEmpty() ? QStringList() : view.status.split(u'\n'); }

struct FailureCase {
  const char* what;
  const char* function;
  int32_t status;
  bool ready;  // made ready before the step, with the failure scripted after
  Step step;
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.what; }
};

class FailedCall : public PanelFixture, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailedCall, ShowsFunctionCodeAndBothMeanings) {
  const FailureCase& c = GetParam();
  if (c.ready) makeReady();
  standin.script(c.function, c.status);
  c.step(*this);
  const QString expected = QStringLiteral("%1 %2: %3 / %4")
                               .arg(QLatin1String(c.function))
                               .arg(c.status)
                               .arg(japaneseStatusText(c.status), QString::fromUtf8(MvStatusText(c.status)));
  EXPECT_EQ(lines(view), QStringList{expected});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedCall,
    ::testing::Values(
        FailureCase{"open with no device", "BdOpen", MV_ERR_OPEN, false,
                    [](PanelFixture& f) {
                      f.toggle(QStringLiteral("Check7"));
                      f.toggle(QStringLiteral("Check1"));
                    }},
        FailureCase{"servo on", "SvOn", MV_ERR_SERVO_ON_TIMEOUT, true, [](PanelFixture& f) { f.toggle("Check2"); }},
        FailureCase{"positioning", "AxNcOp", MV_ERR_ARGUMENT, true,
                    [](PanelFixture& f) { f.panel.clicked("Command5"); }},
        FailureCase{"hold at the end of a jog", "AxDown", MV_ERR_READY_TIMEOUT, true,
                    [](PanelFixture& f) {
                      f.panel.jogPressed("Command6");
                      f.panel.jogReleased();
                    }},
        FailureCase{"parameter read", "PrmGet", MV_ERR_NOT_OPEN, true,
                    [](PanelFixture& f) { f.panel.clicked("Command12"); }},
        FailureCase{"a code not in the table", "Config", -77, true,
                    [](PanelFixture& f) { f.panel.clicked("Command16"); }},
        FailureCase{"close", "BdClose", MV_ERR_CLOSE, true, [](PanelFixture& f) { f.toggle("Check1"); }}),
    caseName<FailureCase>);

TEST_F(PanelFixture, FailureLeavesTheFlowAsItWas) {
  standin.script("BdOpen", MV_ERR_OPEN);
  toggle(QStringLiteral("Check7"));
  toggle(QStringLiteral("Check1"));
  EXPECT_EQ(view.captions["Check1"], QStringLiteral("運転終了"));
  EXPECT_EQ(view.texts["Label60"], "1");
  EXPECT_TRUE(view.timer);
  EXPECT_TRUE(view.status.startsWith("BdOpen -4: "));
}

TEST_F(PanelFixture, NewestFirstAndASuccessClearsOnlyItsOwnFunction) {
  makeReady();
  standin.script("SvOn", MV_ERR_SERVO_ON_TIMEOUT);
  toggle(QStringLiteral("Check2"));  // SvOn fails
  standin.script("AlmClr", MV_ERR_ECHO_TIMEOUT);
  panel.clicked(QStringLiteral("Command8"));  // AlmClr fails
  ASSERT_EQ(lines(view).size(), 2);
  EXPECT_TRUE(lines(view)[0].startsWith("AlmClr -8: "));
  EXPECT_TRUE(lines(view)[1].startsWith("SvOn -10: "));

  toggle(QStringLiteral("Check2"));  // SvOff succeeds: another function
  EXPECT_EQ(lines(view).size(), 2);
  toggle(QStringLiteral("Check2"));  // SvOn succeeds
  ASSERT_EQ(lines(view).size(), 1);
  EXPECT_TRUE(lines(view)[0].startsWith("AlmClr -8: "));
  panel.clicked(QStringLiteral("Command8"));
  EXPECT_TRUE(view.status.isEmpty());
}

TEST_F(PanelFixture, TheSameFailureAgainIsCountedAndMovesToTheTop) {
  makeReady();
  standin.script("AlmClr", MV_ERR_ECHO_TIMEOUT, 0, 0, 0);
  standin.script("AbsIni", MV_ERR_ARGUMENT);
  panel.clicked(QStringLiteral("Command8"));
  panel.clicked(QStringLiteral("Command24"));
  panel.clicked(QStringLiteral("Command8"));
  ASSERT_EQ(lines(view).size(), 2);
  EXPECT_TRUE(lines(view)[0].startsWith("AlmClr -8: ") && lines(view)[0].endsWith(" (×2)")) << view.status.toStdString();
  EXPECT_FALSE(lines(view)[1].contains(u'×'));
  standin.script("AlmClr", MV_ERR_ECHO_DATA_TIMEOUT, 0, 0, 0);  // another code: a line of its own
  panel.clicked(QStringLiteral("Command8"));
  EXPECT_EQ(lines(view).size(), 3);
  EXPECT_TRUE(lines(view)[0].startsWith("AlmClr -9: "));
}

TEST_F(PanelFixture, RepeatedMonitorFailureIsOneLineWithACount) {
  int64_t now = 0;  // ticks 100 ms apart, as the timer runs them
  panel.setClock([&] { return now; });
  makeReady();
  for (const char* read : {"AlmGet", "StdtGet", "IpNumGet"}) standin.script(read, MV_ERR_NOT_OPEN, 0, 0, 0);
  // Axis 1 reads, axis 2 does not: the failures of one axis are not wiped by
  // the successes of the other in the same tick.
  for (int tick = 0; tick < 11; ++tick)
    for (int32_t status : {int32_t{0}, int32_t{0}, int32_t{MV_ERR_ARGUMENT}, int32_t{MV_ERR_ARGUMENT}})
      standin.script("MonGet", status);

  panel.tick();
  const QString first = view.status;
  ASSERT_EQ(lines(view).size(), 4) << view.status.toStdString();
  EXPECT_EQ(first.count(u'×'), 1) << first.toStdString();
  EXPECT_TRUE(first.contains("(×2)")) << "two failed reads of axis 2 in the first tick";
  for (int tick = 1; tick < 10; ++tick) {
    now += 100;
    panel.tick();
    EXPECT_EQ(view.status, first) << "the count waits for its refresh, at " << now << " ms";
  }
  now += 100;
  panel.tick();  // a second after the line was written: the counts come up to date
  const QStringList shown = lines(view);
  ASSERT_EQ(shown.size(), 4) << view.status.toStdString();
  EXPECT_TRUE(shown[0].startsWith("IpNumGet -5: ") && shown[0].endsWith("(×11)")) << view.status.toStdString();
  EXPECT_TRUE(shown[1].startsWith("StdtGet -5: ") && shown[1].endsWith("(×11)")) << view.status.toStdString();
  EXPECT_TRUE(shown[2].startsWith("MonGet -2: ") && shown[2].endsWith("(×22)")) << view.status.toStdString();
  EXPECT_TRUE(shown[3].startsWith("AlmGet -5: ") && shown[3].endsWith("(×11)")) << view.status.toStdString();

  standin.clear();  // every read succeeds again: cleared at once, not at the next refresh
  now += 100;
  panel.tick();
  EXPECT_TRUE(view.status.isEmpty()) << view.status.toStdString();
}

TEST_F(PanelFixture, AClickOnTheLineDismissesEverything) {
  makeReady();
  standin.script("SvOn", MV_ERR_SERVO_ON_TIMEOUT);
  toggle(QStringLiteral("Check2"));
  view.texts["Label28"] = "x";
  panel.clicked(QStringLiteral("Command5"));
  ASSERT_EQ(lines(view).size(), 2);
  panel.statusClicked();
  EXPECT_TRUE(view.status.isEmpty());
  EXPECT_TRUE(view.marked.contains("Label28")) << "the field keeps its mark";
  panel.clicked(QStringLiteral("Command5"));  // the bad field is used again: said again
  EXPECT_TRUE(view.status.contains("\"x\" is not a 32-bit integer"));
}

TEST(BindingFailure, MissingLibraryIsSaidOnceInBothLanguagesAndNoCallIsListed) {
  Binding binding("/nonexistent/libmvctrl00.so");
  MapView view;
  Panel panel(view, binding);
  view.pressed.insert("Check7");
  view.pressed.insert("Check1");
  panel.toggled("Check1");
  for (int i = 0; i < 5; ++i) panel.tick();
  panel.clicked("Command5");
  EXPECT_EQ(lines(view).size(), 1) << view.status.toStdString();
  EXPECT_EQ(view.status.count("読み込めません"), 1);
  EXPECT_EQ(view.status.count("cannot be loaded"), 1);
}

TEST(StatusText, EveryLibraryCodeHasAJapaneseMeaningAndNoOtherDoes) {
  const QString unknown = japaneseStatusText(-999999);
  int codes = 0;
  for (const MvStatusEntry* e = kMvStatusTable; e->text; ++e, ++codes) {
    EXPECT_NE(japaneseStatusText(e->status), unknown) << e->status;
    EXPECT_EQ(englishStatusText(e->status), QString::fromUtf8(e->text)) << e->status;
  }
  EXPECT_EQ(kJapaneseStatusCount, codes) << "a Japanese row for a code the library does not have";
  EXPECT_EQ(englishStatusText(-999999), QStringLiteral("unknown status"));
}

}  // namespace
}  // namespace panel::test
