// The status line: every failed call, what its status means, and when it goes.
#include "status_text.h"
#include "support.h"

#include <mvctrl00_status.h>

#include <algorithm>
#include <functional>

namespace panel::test {
namespace {

using Step = std::function<void(PanelFixture&)>;

// The lines of the status line.
QStringList lines(const MapView& view) { return view.status.isEmpty() ? QStringList() : view.status.split(u'\n'); }

// One library call made to fail. The name in function is both the key of the script and the name
// the status line must show; step is the operator's action that leads to the call.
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
  // The last two texts go in with a single arg call, so a percent sign in the first is not taken
  // for a place marker of the second.
  const QString expected = QStringLiteral("%1 %2: %3 / %4")
                               .arg(QLatin1String(c.function))
                               .arg(c.status)
                               .arg(japaneseStatusText(c.status), QString::fromUtf8(MvStatusText(c.status)));
  // Compares the whole list, so an extra line from another call fails the test as well.
  EXPECT_EQ(lines(view), QStringList{expected});
}

// Cases with ready set start from an open board. That is why the same ready switch that opens the
// board in the first case closes it in the last.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailedCall,
    ::testing::Values(
        FailureCase{"open with no device", "BdOpen", MV_ERR_OPEN, false,
                    [](PanelFixture& f) {
                      // The station is selected before the switch is pressed, since the switch
                      // opens the board for the selected stations.
                      f.toggle(stationToggle(1));
                      f.toggle(ctl::kReadySwitch);
                    }},
        FailureCase{"servo on", "SvOn", MV_ERR_SERVO_ON_TIMEOUT, true, [](PanelFixture& f) { f.toggle(ctl::kServoToggle); }},
        FailureCase{"positioning", "AxNcOp", MV_ERR_ARGUMENT, true,
                    [](PanelFixture& f) { f.panel.clicked(ctl::kPositioningStart); }},
        FailureCase{"hold at the end of a jog", "AxDown", MV_ERR_READY_TIMEOUT, true,
                    [](PanelFixture& f) {
                      // The press goes through, as its own calls are not scripted; the failure
                      // comes with the AxDown that the release sends.
                      f.panel.jogPressed(ctl::kJogPlus);
                      f.panel.jogReleased();
                    }},
        FailureCase{"parameter read", "PrmGet", MV_ERR_NOT_OPEN, true,
                    [](PanelFixture& f) { f.panel.clicked(ctl::kParameterRead); }},
        FailureCase{"a code not in the table", "Config", -77, true,
                    [](PanelFixture& f) { f.panel.clicked(ctl::kConfig); }},
        FailureCase{"close", "BdClose", MV_ERR_CLOSE, true, [](PanelFixture& f) { f.toggle(ctl::kReadySwitch); }}),
    caseName<FailureCase>);

// A failure of the board's device: the library's reason (MvReasonText) in
// place of the status's general meaning; other failures keep their meaning.
struct ReasonCase {
  const char* what;
  const char* function;
  int32_t status;
  // True where the English half must be the library's reason, false where it must stay the
  // status's own meaning although a reason is set.
  bool explained;
  friend void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.what; }
};

// Shares its suite name with the plain test further down; the instantiation prefix keeps the
// parameterized names apart.
class DeviceReason : public PanelFixture, public ::testing::WithParamInterface<ReasonCase> {};

TEST_P(DeviceReason, TakesThePlaceOfTheGeneralMeaning) {
  const ReasonCase& c = GetParam();
  const char* reason = "no simulator for board type 1: C:\\kvbus\\kvbus1dv.tcp does not exist";
  const bool closing = std::string(c.function) == "BdClose";
  // A close needs an open board. This precedes the script and the reason because the clear inside
  // makeReady would wipe both.
  if (closing) makeReady();
  standin.script(c.function, c.status);
  standin.reason(reason);
  // makeReady has already selected station 1, and a second toggle would deselect it, so this is
  // left to the opening cases.
  if (!closing) toggle(stationToggle(1));
  toggle(ctl::kReadySwitch);
  // The reason changes the English half alone; the Japanese half is expected from the status in
  // either case.
  const QString english = c.explained ? QString::fromUtf8(reason) : QString::fromUtf8(MvStatusText(c.status));
  EXPECT_EQ(lines(view), QStringList{QStringLiteral("%1 %2: %3 / %4")
                                         .arg(QLatin1String(c.function))
                                         .arg(c.status)
                                         .arg(japaneseStatusText(c.status), english)});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceReason,
    ::testing::Values(ReasonCase{"open, no device", "BdOpen", MV_ERR_OPEN, true},
                      ReasonCase{"open, exchange failed", "BdOpen", MV_ERR_EXCHANGE, true},
                      ReasonCase{"close, device not closed", "BdClose", MV_ERR_CLOSE, true},
                      ReasonCase{"close, exchange failed", "BdClose", MV_ERR_EXCHANGE, true},
                      ReasonCase{"open, a code out of range", "BdOpen", MV_ERR_ARGUMENT, false},
                      ReasonCase{"open before InitDll", "BdOpen", MV_ERR_NOT_INITIALIZED, false}),
    caseName<ReasonCase>);

// Runs against the copy built without MvReasonText and SvOn. The missing reason must neither hide
// the failed open nor add a line of its own.
TEST(DeviceReason, ALibraryWithoutMvReasonTextKeepsTheGeneralMeaningAndIsNotReported) {
  Standin standin(kStandinWithoutSvOn);
  Binding binding(kStandinWithoutSvOn);
  MapView view;
  Panel panel(view, binding);
  standin.script("BdOpen", MV_ERR_OPEN);
  // There is no fixture here, so the test keeps the order of PanelFixture::toggle by hand: the
  // pressed state changes first, then the handler runs.
  view.pressed.insert(stationToggle(1));
  panel.toggled(stationToggle(1));
  view.pressed.insert(ctl::kReadySwitch);
  panel.toggled(ctl::kReadySwitch);
  EXPECT_EQ(binding.reasonText(), "");
  EXPECT_EQ(lines(view), QStringList{QStringLiteral("BdOpen -4: %1 / %2")
                                         .arg(japaneseStatusText(MV_ERR_OPEN), QString::fromUtf8(MvStatusText(MV_ERR_OPEN)))});
}

// After a failed open the switch still changes its caption, the ready flag is set and the monitor
// timer runs; the status line is what tells of the failure.
TEST_F(PanelFixture, FailureLeavesTheFlowAsItWas) {
  standin.script("BdOpen", MV_ERR_OPEN);
  toggle(stationToggle(1));
  toggle(ctl::kReadySwitch);
  EXPECT_EQ(view.captions[ctl::kReadySwitch], QStringLiteral("運転終了"));
  EXPECT_EQ(view.texts[ctl::kReadyFlag], "1");
  EXPECT_TRUE(view.timer);
  EXPECT_TRUE(view.status.startsWith("BdOpen -4: "));
}

TEST_F(PanelFixture, NewestFirstAndASuccessClearsOnlyItsOwnFunction) {
  makeReady();
  // Scripted for one call, so the second SvOn below finds the queue empty and succeeds.
  standin.script("SvOn", MV_ERR_SERVO_ON_TIMEOUT);
  toggle(ctl::kServoToggle);  // SvOn fails
  standin.script("AlmClr", MV_ERR_ECHO_TIMEOUT);
  panel.clicked(ctl::kAlarmClear);  // AlmClr fails
  ASSERT_EQ(lines(view).size(), 2);
  EXPECT_TRUE(lines(view)[0].startsWith("AlmClr -8: "));
  EXPECT_TRUE(lines(view)[1].startsWith("SvOn -10: "));

  // The toggle is pressed now, so this click releases it and sends SvOff, whose success must leave
  // the SvOn line in place.
  toggle(ctl::kServoToggle);  // SvOff succeeds: another function
  EXPECT_EQ(lines(view).size(), 2);
  toggle(ctl::kServoToggle);  // SvOn succeeds
  ASSERT_EQ(lines(view).size(), 1);
  EXPECT_TRUE(lines(view)[0].startsWith("AlmClr -8: "));
  panel.clicked(ctl::kAlarmClear);
  EXPECT_TRUE(view.status.isEmpty());
}

// Life-cycle lines, those of BdOpen and BdClose, stand above the rest, and within the rest the
// newest comes first. The scripts set the course: two opens fail and the third succeeds, one close
// fails and the second succeeds.
TEST_F(PanelFixture, ALifeCycleFailureStaysFirstUntilTheBoardOpens) {
  // No board: the open fails, and with it every read of the monitor.
  standin.script("BdOpen", MV_ERR_OPEN, 0, 0, 2);
  for (const char* read : {"AlmGet", "MonGet", "StdtGet", "IpNumGet"}) standin.script(read, MV_ERR_NOT_OPEN, 0, 0, 0);
  standin.script("AlmClr", MV_ERR_NOT_OPEN);
  standin.script("BdClose", MV_ERR_CLOSE);
  toggle(stationToggle(1));
  toggle(ctl::kReadySwitch);
  panel.tick();
  panel.clicked(ctl::kAlarmClear);  // newest, yet below the cause
  // Compares the count and the order of the lines by their beginnings. The count is tested first,
  // so the index below stays within the list.
  const auto starts = [&](std::vector<const char*> expected) {
    const QStringList shown = lines(view);
    if (shown.size() != static_cast<qsizetype>(expected.size())) return false;
    for (std::size_t i = 0; i < expected.size(); ++i)
      if (!shown[i].startsWith(QLatin1String(expected[i]))) return false;
    return true;
  };
  // The reads appear in the reverse of their order within a tick, as the latest failure goes on
  // top. AlmClr came after the tick and so stands above them, but still below BdOpen.
  EXPECT_TRUE(starts({"BdOpen -4: ", "AlmClr -5: ", "IpNumGet -5: ", "StdtGet -5: ", "MonGet -5: ", "AlmGet -5: "}))
      << view.status.toStdString();

  toggle(ctl::kReadySwitch);  // the close fails too: a cause of its own, after the first
  toggle(ctl::kReadySwitch);  // the same open failure again: counted where it stands
  // The reads fail again and move up past AlmClr, which was not called since and sinks to the end.
  panel.tick();
  EXPECT_TRUE(starts({"BdOpen -4: ", "BdClose -6: ", "IpNumGet -5: ", "StdtGet -5: ", "MonGet -5: ", "AlmGet -5: ",
                      "AlmClr -5: "}))
      << view.status.toStdString();
  EXPECT_TRUE(lines(view)[0].endsWith(" (×2)")) << view.status.toStdString();

  // The scripted close failure is used up, so this close succeeds and the next press can open the
  // board.
  toggle(ctl::kReadySwitch);
  toggle(ctl::kReadySwitch);  // the board opens: every life-cycle line goes, the others wait for their own success
  EXPECT_TRUE(starts({"IpNumGet -5: ", "StdtGet -5: ", "MonGet -5: ", "AlmGet -5: ", "AlmClr -5: "}))
      << view.status.toStdString();
  // With the scripts gone the reads succeed, and each success clears its own line in one tick. The
  // tick does not call AlmClr, so that line remains.
  standin.clear();
  panel.tick();
  EXPECT_TRUE(starts({"AlmClr -5: "})) << view.status.toStdString();
}

// A line is identified by function and code together: the same pair is counted and moved up, while
// a new code for the same function gets a line beside the old one.
TEST_F(PanelFixture, TheSameFailureAgainIsCountedAndMovesToTheTop) {
  makeReady();
  standin.script("AlmClr", MV_ERR_ECHO_TIMEOUT, 0, 0, 0);
  standin.script("AbsIni", MV_ERR_ARGUMENT);
  panel.clicked(ctl::kAlarmClear);
  panel.clicked(ctl::kAbsInit);
  panel.clicked(ctl::kAlarmClear);
  ASSERT_EQ(lines(view).size(), 2);
  EXPECT_TRUE(lines(view)[0].startsWith("AlmClr -8: ") && lines(view)[0].endsWith(" (×2)")) << view.status.toStdString();
  EXPECT_FALSE(lines(view)[1].contains(u'×'));
  // Replaces the standing answer of -8. The old -8 line stays, which with AbsIni and the new -9
  // makes three.
  standin.script("AlmClr", MV_ERR_ECHO_DATA_TIMEOUT, 0, 0, 0);  // another code: a line of its own
  panel.clicked(ctl::kAlarmClear);
  EXPECT_EQ(lines(view).size(), 3);
  EXPECT_TRUE(lines(view)[0].startsWith("AlmClr -9: "));
}

// The first failure shows at once, and later ones are counted silently until the line is a second
// old, so the text does not flicker with each tick.
TEST_F(PanelFixture, RepeatedMonitorFailureIsOneLineWithACount) {
  int64_t now = 0;  // ticks 100 ms apart, as the timer runs them
  // Set before the first failure, so the age of a line is measured in the test's own time and does
  // not depend on how fast the machine runs.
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
  // One line for each failing read: AlmGet, StdtGet, IpNumGet and MonGet.
  ASSERT_EQ(lines(view).size(), 4) << view.status.toStdString();
  // Only MonGet failed twice in this tick; a single failure carries no count.
  EXPECT_EQ(first.count(u'×'), 1) << first.toStdString();
  EXPECT_TRUE(first.contains("(×2)")) << "two failed reads of axis 2 in the first tick";
  // Nine more ticks, at 100 to 900 ms, all inside the first second.
  for (int tick = 1; tick < 10; ++tick) {
    now += 100;
    panel.tick();
    EXPECT_EQ(view.status, first) << "the count waits for its refresh, at " << now << " ms";
  }
  now += 100;
  panel.tick();  // a second after the line was written: the counts come up to date
  const QStringList shown = lines(view);
  ASSERT_EQ(shown.size(), 4) << view.status.toStdString();
  // Eleven ticks have run, the first plus ten more, with one failure each. MonGet fails twice a
  // tick and so reaches 22.
  EXPECT_TRUE(shown[0].startsWith("IpNumGet -5: ") && shown[0].endsWith("(×11)")) << view.status.toStdString();
  EXPECT_TRUE(shown[1].startsWith("StdtGet -5: ") && shown[1].endsWith("(×11)")) << view.status.toStdString();
  EXPECT_TRUE(shown[2].startsWith("MonGet -2: ") && shown[2].endsWith("(×22)")) << view.status.toStdString();
  EXPECT_TRUE(shown[3].startsWith("AlmGet -5: ") && shown[3].endsWith("(×11)")) << view.status.toStdString();

  // Only 100 ms pass after the last refresh, so an empty line here shows that clearing does not
  // wait for the second to end.
  standin.clear();  // every read succeeds again: cleared at once, not at the next refresh
  now += 100;
  panel.tick();
  EXPECT_TRUE(view.status.isEmpty()) << view.status.toStdString();
}

// Right after the ready switch the monitor asks for code 3, which no station
// has until the operator sets it: the line says so and what to do, and once
// the codes are set a refusal means the station's kind again.
TEST_F(PanelFixture, AMonitorCodeNeverSelectedIsNamedWithWhatToDo) {
  makeReady();
  // Queues one tick's four MonGet answers: the first and third, which ask for code 3, are refused,
  // and the other two succeed. It has to be queued anew before each tick.
  const auto refuseCode3 = [&] {
    for (int32_t status : {int32_t{MV_ERR_ARGUMENT}, int32_t{0}, int32_t{MV_ERR_ARGUMENT}, int32_t{0}})
      standin.script("MonGet", status);
  };
  refuseCode3();
  panel.tick();
  EXPECT_EQ(lines(view),
            QStringList{QStringLiteral(
                "MonGet -2: 局 2 のモニタコードは 1 と 8 で、3 は選ばれていません。モニタ１コード・モニタ２コード"
                "に入れてセットを押してください (McodePut) / monitor code 3 is not selected on station 2 (its codes "
                "are 1 and 8): enter it under モニタ１コード or モニタ２コード and press セット (McodePut) (×2)")});

  standin.script("McodePut", MV_ERR_ARGUMENT);  // refused: nothing changes
  view.texts[ctl::kAxis] = "-1";
  panel.clicked(ctl::kMonitorCodesSet);
  // Empties the status line, including the refused McodePut, so that the check below sees what the
  // next tick writes.
  panel.statusClicked();
  refuseCode3();
  panel.tick();
  // A refused McodePut must not be taken as a selection: the advice to set the codes still stands.
  EXPECT_TRUE(view.status.contains("monitor code 3 is not selected on station 2")) << view.status.toStdString();

  // The scripted refusal is used up, so this call succeeds. The axis field still holds -1, which
  // addresses every station.
  panel.clicked(ctl::kMonitorCodesSet);  // McodePut(-1, 3, 8): every station
  const auto log = calls();
  EXPECT_NE(std::find(log.begin(), log.end(), "McodePut(-1,3,8)"), log.end());
  panel.statusClicked();
  refuseCode3();
  panel.tick();
  // Code 3 now counts as selected, so the same refusal gets the general meaning of its status in
  // place of the advice.
  EXPECT_EQ(lines(view), QStringList{QStringLiteral("MonGet -2: %1 / %2 (×2)")
                                         .arg(japaneseStatusText(MV_ERR_ARGUMENT),
                                              QString::fromUtf8(MvStatusText(MV_ERR_ARGUMENT)))});
}

TEST_F(PanelFixture, AClickOnTheLineDismissesEverything) {
  makeReady();
  standin.script("SvOn", MV_ERR_SERVO_ON_TIMEOUT);
  toggle(ctl::kServoToggle);
  // Text that is no number fails in the panel's own reading of the field, which gives the second
  // of the two lines without a scripted failure.
  view.texts[ctl::kTarget] = "x";
  panel.clicked(ctl::kPositioningStart);
  ASSERT_EQ(lines(view).size(), 2);
  panel.statusClicked();
  EXPECT_TRUE(view.status.isEmpty());
  EXPECT_TRUE(view.marked.contains(ctl::kTarget)) << "the field keeps its mark";
  // Dismissing hides the message but does not mend the field, so the next use must report it
  // again.
  panel.clicked(ctl::kPositioningStart);  // the bad field is used again: said again
  EXPECT_TRUE(view.status.contains("\"x\" is not a 32-bit integer"));
}

// A library that cannot be loaded gives a single line, and the calls that cannot be made add none
// of their own.
TEST(BindingFailure, MissingLibraryIsSaidOnceInBothLanguagesAndNoCallIsListed) {
  Binding binding("/nonexistent/libmvctrl00.so");
  MapView view;
  Panel panel(view, binding);
  view.pressed.insert(stationToggle(1));
  view.pressed.insert(ctl::kReadySwitch);
  panel.toggled(ctl::kReadySwitch);
  // Ticks and a positioning click would each try library calls; none may add a line or repeat the
  // message.
  for (int i = 0; i < 5; ++i) panel.tick();
  panel.clicked(ctl::kPositioningStart);
  EXPECT_EQ(lines(view).size(), 1) << view.status.toStdString();
  EXPECT_EQ(view.status.count("読み込めません"), 1);
  EXPECT_EQ(view.status.count("cannot be loaded"), 1);
}

TEST(StatusText, EveryLibraryCodeHasAJapaneseMeaningAndNoOtherDoes) {
  // A code outside the table yields the fallback text, which the loop uses to recognize a missing
  // Japanese row.
  const QString unknown = japaneseStatusText(-999999);
  int codes = 0;
  // The table ends with an entry whose text is null, and the loop counts the rows before it.
  for (const MvStatusEntry* e = kMvStatusTable; e->text; ++e, ++codes) {
    EXPECT_NE(japaneseStatusText(e->status), unknown) << e->status;
    EXPECT_EQ(englishStatusText(e->status), QString::fromUtf8(e->text)) << e->status;
  }
  // The loop has found a Japanese row for each library code, so equal counts leave no room for a
  // surplus one.
  EXPECT_EQ(kJapaneseStatusCount, codes) << "a Japanese row for a code the library does not have";
  EXPECT_EQ(englishStatusText(-999999), QStringLiteral("unknown status"));
}

}  // namespace
}  // namespace panel::test
