// The panel's handlers against the recording stand-in, through the real binding.
#include "support.h"

#include <functional>

namespace panel::test {
namespace {

using Calls = std::vector<std::string>;
using Texts = QHash<QString, QString>;

// The captions use full-width letters, so a comparison with plain ASCII "ON" or "OFF" would fail.
// A released toggle shows kOn and a pressed one kOff.
const QString kOn = QStringLiteral("ＯＮ");
const QString kOff = QStringLiteral("ＯＦＦ");
const QColor kGreen(0, 255, 0);

// ---------------------------------------------------------------------------
// Ready switch

struct ReadyCase {
  const char* what;
  // Stations not listed stay released, whatever code their field holds.
  std::vector<int> stations;  // station toggles pressed before the switch
  Texts texts;
  Calls calls;
  bool timer;
  std::vector<int32_t> bits;  // ipAxisBits of stations 1.. (rest 0); empty: left alone
  friend void PrintTo(const ReadyCase& c, std::ostream* os) { *os << c.what; }
};

// Each case gets a fresh fixture, so the press under test is the first one of the switch.
class ReadySwitch : public PanelFixture, public ::testing::WithParamInterface<ReadyCase> {};

TEST_P(ReadySwitch, PressOpensWithTheSelectedStations) {
  const ReadyCase& c = GetParam();
  // The texts go in before the switch is pressed, because the press reads the board type, cycle,
  // constant and station codes from the fields as they stand.
  for (auto it = c.texts.begin(); it != c.texts.end(); ++it) view.texts[it.key()] = it.value();
  for (int s : c.stations) toggle(stationToggle(s));
  toggle(ctl::kReadySwitch);

  EXPECT_EQ(calls(), c.calls);
  EXPECT_EQ(view.timer, c.timer);
  // Flag, caption and frame are expected in every case, also where no board is opened: the look of
  // the switch follows the press and not the outcome of the open.
  EXPECT_EQ(view.texts[ctl::kReadyFlag], "1");
  EXPECT_EQ(view.captions[ctl::kReadySwitch], QStringLiteral("運転終了"));
  EXPECT_EQ(view.fills[ctl::kReadyFrame], QColor(0, 255, 255));
  // The array starts as zeros, so a case lists bits only up to its last station that has one, and
  // an empty list expects fifteen zeros. The copy does not check its length, so a case must not
  // list more than 15.
  std::array<int32_t, 15> bits{};
  std::copy(c.bits.begin(), c.bits.end(), bits.begin());
  EXPECT_EQ(panel.axisBits(), bits);
}

// Station n owns bit 1 << (n - 1): station 4 gives 8 and station 15 gives 1 << 14. The second case
// separates the two results of a press. Station 4 is released but has code 66, so it gets its bit,
// while the code table sent to BdOpen still holds 0 for it. The table always has 15 entries, for
// example 65, thirteen zeros and 66. With "6x" the library is initialised, but there is no open,
// no timer and no bit.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadySwitch,
    ::testing::Values(
        ReadyCase{"station 1 only", {1}, {}, {"InitDll(1)", "BdOpen(1,20,0,[65" + zeros(14) + "])"}, true, {1}},
        ReadyCase{"released station with a code gets its bit only",
                  {1},
                  {{stationCodeField(4), "66"}},
                  {"InitDll(1)", "BdOpen(1,20,0,[65" + zeros(14) + "])"},
                  true,
                  {1, 0, 0, 8}},
        ReadyCase{"fields as they stand",
                  {1, 15},
                  {{ctl::kBoardType, "2"}, {stationCodeField(15), "66"}, {ctl::kCommCycle, "10"}, {ctl::kInterruptConst, "3"}},
                  {"InitDll(2)", "BdOpen(1,10,3,[65" + zeros(13) + ",66])"},
                  true,
                  {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 << 14}},
        ReadyCase{"no station: no open, no timer", {}, {}, {"InitDll(1)"}, false, {}},
        ReadyCase{"a code that is no number is never sent", {1}, {{stationCodeField(1), "6x"}}, {"InitDll(1)"}, false, {0}}),
    caseName<ReadyCase>);

// Whether a release closes the board depends on station 1 alone. The first half runs without it
// and the second half with it, on the same panel.
TEST_F(PanelFixture, ReleaseClosesOnlyWithStationOne) {
  toggle(stationToggle(2));  // station 2 only
  toggle(ctl::kReadySwitch);
  // Without a running timer here, the later check that the release leaves it running would fail
  // for the wrong reason.
  ASSERT_TRUE(view.timer);
  // Drops the calls of the opening press, so that the comparison sees only those of the release.
  standin.clear();
  toggle(ctl::kReadySwitch);
  EXPECT_EQ(calls(), Calls{"InitDll(1)"});
  EXPECT_TRUE(view.timer) << "the timer is left as it was";
  EXPECT_EQ(view.texts[ctl::kReadyFlag], "0");
  EXPECT_EQ(view.captions[ctl::kReadySwitch], QStringLiteral("運転準備"));

  // Station 2 is still selected, so the close that follows comes from adding station 1 and not
  // from replacing the selection.
  toggle(stationToggle(1));
  toggle(ctl::kReadySwitch);
  standin.clear();
  toggle(ctl::kReadySwitch);
  EXPECT_EQ(calls(), (Calls{"InitDll(1)", "BdClose(1)"}));
  EXPECT_FALSE(view.timer);
  EXPECT_EQ(view.fills[ctl::kReadyFrame], QColor(0, 0, 0));
}

// The click used here is a press and not a release, which shows that switching on resets the
// writer as well.
TEST_F(PanelFixture, EveryClickOfTheSwitchStopsTheWriter) {
  // The writer takes its start position from this field when its button is clicked, so the text
  // must be set first.
  view.texts[ctl::kPosition1] = "500";
  panel.clicked(ctl::kWriterStart);  // works while not ready
  EXPECT_TRUE(panel.writerOn());
  EXPECT_EQ(panel.writerPosition(), 500);
  EXPECT_TRUE(calls().empty());
  panel.tick();  // the timer is off in practice; the writer itself still runs
  toggle(ctl::kReadySwitch);
  EXPECT_FALSE(panel.writerOn());
  // The position goes back to 0 together with the flag, so nothing of the old run is left for the
  // next one.
  EXPECT_EQ(panel.writerPosition(), 0);
}

// ---------------------------------------------------------------------------
// Monitor tick

TEST_F(PanelFixture, TickReadsInOrderAndWritesDecimalText) {
  // Each script line queues one answer and a tick uses them in call order. The four MonGet answers
  // therefore belong to station 1 code 3, station 1 code 8, station 2 code 3 and station 2 code 8.
  // Reordering the reads would put the values in the wrong fields.
  makeReady();
  standin.script("AlmGet", 0, 0xC8);
  standin.script("MonGet", 0, 1234);
  standin.script("MonGet", 0, -42);
  standin.script("MonGet", 0, 7);
  standin.script("MonGet", 0, 2147483647);
  standin.script("StdtGet", 0, 1);
  standin.script("IpNumGet", 0, 12);
  panel.tick();
  EXPECT_EQ(calls(), (Calls{"AlmGet(1)", "MonGet(1,3)", "MonGet(1,8)", "MonGet(2,3)", "MonGet(2,8)",
                            "StdtGet(1,0)", "IpNumGet()"}));
  // The alarm byte 0xC8 appears as decimal 200 and not in hexadecimal. The values -42 and
  // 2147483647 cover the sign and the upper end of int32_t.
  const Texts expected{{ctl::kAlarmCode, "200"},  {ctl::kPosition1, "1234"},       {ctl::kSpeed1, "-42"},
                       {ctl::kPosition2, "7"},   {ctl::kSpeed2, "2147483647"}, {ctl::kStatusData, "1"},
                       {ctl::kStoredPoints, "12"}};
  for (auto it = expected.begin(); it != expected.end(); ++it) EXPECT_EQ(view.texts[it.key()], it.value()) << it.key().toStdString();
}

TEST_F(PanelFixture, FailedReadsKeepTheLastValue) {
  makeReady();
  // 0xFF must show as 255. A signed byte on the way would turn it into -1.
  standin.script("AlmGet", 0, 0xFF);
  // The last argument queues the answer four times, one for each MonGet call of a single tick.
  standin.script("MonGet", 0, 555, 0, 4);
  standin.script("StdtGet", 0, 1);
  standin.script("IpNumGet", 0, 3);
  panel.tick();
  // Board closed: every read fails, even those that still hand back a value.
  for (const char* name : {"AlmGet", "MonGet", "StdtGet", "IpNumGet"}) standin.script(name, MV_ERR_NOT_OPEN, 99, 0, 0);
  // The one-time answers were used up by the first tick, so this one meets the standing failure.
  // StdtGet and IpNumGet hand back 99 even so, and that value would reach the fields if the status
  // were not checked first.
  panel.tick();
  for (const char* f : {ctl::kPosition1, ctl::kSpeed1, ctl::kPosition2, ctl::kSpeed2}) EXPECT_EQ(view.texts[f], "555") << f;
  EXPECT_EQ(view.texts[ctl::kAlarmCode], "255");
  EXPECT_EQ(view.texts[ctl::kStatusData], "1");
  EXPECT_EQ(view.texts[ctl::kStoredPoints], "3");
}

// The field holds the second station of the monitor, so only its two MonGet calls drop out and
// five of the seven reads remain.
TEST_F(PanelFixture, TickSkipsOnlyTheStepWithAnUnreadableField) {
  makeReady();
  view.texts[ctl::kAxis2] = "two";
  panel.tick();
  EXPECT_EQ(calls(), (Calls{"AlmGet(1)", "MonGet(1,3)", "MonGet(1,8)", "StdtGet(1,0)", "IpNumGet()"}));
  EXPECT_TRUE(view.marked.contains(ctl::kAxis2));
  EXPECT_TRUE(view.status.contains("two"));
  // A tick with a readable text takes back both the mark and the status message without any other
  // action.
  view.texts[ctl::kAxis2] = "2";
  panel.tick();
  EXPECT_FALSE(view.marked.contains(ctl::kAxis2));
  EXPECT_TRUE(view.status.isEmpty());
}

// ---------------------------------------------------------------------------
// Interpolation writer

struct WriterCase {
  const char* start;
  // May be shorter than the full run. It must not be longer than count, since the comparison walks
  // the whole of it.
  std::vector<int32_t> points;  // first points queued, in order
  std::size_t count;            // all points queued
  friend void PrintTo(const WriterCase& c, std::ostream* os) { *os << "from " << c.start; }
};

class Writer : public PanelFixture, public ::testing::WithParamInterface<WriterCase> {};

// Runs the writer well past its end and collects each position it queues, then compares the first
// points, the total and the last point.
TEST_P(Writer, QueuesOnePointPerTickUpTo100000) {
  const WriterCase& c = GetParam();
  makeReady();
  view.texts[ctl::kPosition1] = c.start;
  panel.clicked(ctl::kWriterStart);
  std::vector<int32_t> points;
  // 1100 ticks exceed the longest expected run of 1001 points, so a writer that failed to stop at
  // the limit would show up in the count.
  for (int i = 0; i < 1100; ++i) {
    // Emptied before each tick, otherwise the points of earlier ticks would be collected again.
    standin.clear();
    panel.tick();
    for (const std::string& call : calls()) {
      // The same tick also logs the monitor reads, which are not of interest here.
      if (call.rfind("IpdtSet(", 0) != 0) continue;
      // IpdtSet([bits],[positions]): every station gets the same position.
      const std::string expectBits = "IpdtSet([1" + zeros(14) + "],[";
      ASSERT_EQ(call.substr(0, expectBits.size()), expectBits);
      // std::stoi stops at the first comma, so this is the position of station 1.
      const int32_t p = std::stoi(call.substr(expectBits.size()));
      // Rebuilds the complete call from that one position. Comparing the whole line then proves
      // that the other 14 stations got the same value and that nothing follows.
      std::string all = std::to_string(p);
      for (int s = 1; s < 15; ++s) all += "," + std::to_string(p);
      ASSERT_EQ(call, expectBits + all + "])");
      points.push_back(p);
    }
  }
  // Must be an ASSERT: std::equal below reads as many elements from points as the case lists and
  // would run past the end of a shorter vector.
  ASSERT_EQ(points.size(), c.count);
  EXPECT_TRUE(std::equal(c.points.begin(), c.points.end(), points.begin()));
  // A start at or above 100000 queues nothing, and back() on an empty vector is undefined.
  if (!points.empty()) {
    EXPECT_EQ(points.back(), 100000);
  }
  // Reaching the limit ends the points but not the writer, even if it never queued one.
  EXPECT_TRUE(panel.writerOn()) << "stays on until cleared";
}

// Each point is 100 above the last, limited to 100000. From 99950 the step would give 100050, so
// the single point is 100000. From -50 come 50, 150 and so on to 99950, which is 1000 points, and
// the limited one makes 1001.
INSTANTIATE_TEST_SUITE_P(Cases, Writer,
                         ::testing::Values(WriterCase{"99950", {100000}, 1}, WriterCase{"150000", {}, 0},
                                           WriterCase{"-50", {50, 150, 250}, 1001}, WriterCase{"100000", {}, 0}));

TEST_F(PanelFixture, ClearStopsTheWriterEvenWhenTheClearFails) {
  makeReady();
  panel.clicked(ctl::kWriterStart);
  // Makes the clear itself fail, since the writer has to stop whatever the library answers.
  standin.script("IpdtClr", -5);
  panel.clicked(ctl::kPointsClear);
  EXPECT_FALSE(panel.writerOn());
  EXPECT_EQ(calls(), Calls{"IpdtClr(0,1)"});
  standin.clear();
  panel.tick();
  const Calls after = calls();
  // The seven calls are the monitor reads of one tick: one AlmGet, four MonGet, one StdtGet and
  // one IpNumGet. The tick goes on as usual and only the point is absent.
  EXPECT_EQ(after.size(), 7u);
  EXPECT_EQ(std::count_if(after.begin(), after.end(), [](const auto& s) { return s.rfind("IpdtSet", 0) == 0; }), 0);
}

// ---------------------------------------------------------------------------
// Buttons and toggles

struct ControlCase {
  const char* what;
  bool ready;
  Texts texts;
  // Receives the fixture at run time, because the table of cases is built before any fixture
  // exists.
  std::function<void(PanelFixture&)> act;
  Calls calls;
  friend void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.what; }
};

class Controls : public PanelFixture, public ::testing::WithParamInterface<ControlCase> {};

using Action = std::function<void(PanelFixture&)>;
// Captures the name by value: the reference passed in may be gone by the time the stored action
// runs.
Action Click(const QString& b) {
  return [b](PanelFixture& f) { f.panel.clicked(b); };
}
// An even count ends with the toggle released, so two presses show the on call and the off call in
// one case.
Action Toggle(const QString& t, int times = 1) {
  return [t, times](PanelFixture& f) {
    for (int i = 0; i < times; ++i) f.toggle(t);
  };
}
// Presses and releases in one action, which is why the ready jog cases also expect the AxDown call
// of the release.
Action Jog(const QString& b) {
  return [b](PanelFixture& f) {
    f.panel.jogPressed(b);
    f.panel.jogReleased();
  };
}

TEST_P(Controls, CallsWithTheFieldsAsTheyStand) {
  const ControlCase& c = GetParam();
  if (c.ready) makeReady();
  // Written after makeReady(), so the texts of the case are the last word before the action reads
  // them.
  for (auto it = c.texts.begin(); it != c.texts.end(); ++it) view.texts[it.key()] = it.value();
  c.act(*this);
  EXPECT_EQ(calls(), c.calls) << c.what;
}

// Most fields keep the fixture's texts. Servo, alarm and hold calls take the command axis, -1 by
// default, while positioning and jog take the axis field, 1 by default. " 1.5 " is trimmed and
// rounded to 2. Jog minus negates the speed, so -500 feeds with 500. The negation of -2147483648
// does not fit into int32_t, so no feed is sent, but the release still sends AxDown. 2147483648 is
// one above the largest value and stops the call.
INSTANTIATE_TEST_SUITE_P(
    Cases, Controls,
    ::testing::Values(
        ControlCase{"servo on, all stations", true, {}, Toggle(ctl::kServoToggle), {"SvOn(-1)"}},
        ControlCase{"servo on then off", true, {{ctl::kCommandAxis, "3"}},
                    Toggle(ctl::kServoToggle, 2),
                    {"SvOn(3)", "SvOff(3)"}},
        ControlCase{"emergency stop holds first", true, {}, Toggle(ctl::kEmergencyToggle), {"AxDown(-1)", "AxEmg(-1)"}},
        ControlCase{"emergency stop released", true, {},
                    Toggle(ctl::kEmergencyToggle, 2),
                    {"AxDown(-1)", "AxEmg(-1)", "AxEmgOff(-1)"}},
        ControlCase{"encoder", true, {}, Toggle(ctl::kEncoderToggle), {"EncdrOn(-1)"}},
        ControlCase{"alarm clear", true, {}, Click(ctl::kAlarmClear), {"AlmClr(-1)"}},
        ControlCase{"abs init", true, {}, Click(ctl::kAbsInit), {"AbsIni(-1)"}},
        ControlCase{"hold", true, {}, Click(ctl::kHold), {"AxDown(-1)"}},
        ControlCase{"coordinates", true, {}, Click(ctl::kSetCoordinates), {"PosiPut(-1,3,0)"}},
        ControlCase{"homing", true, {{ctl::kLatchSignal, "2"}}, Click(ctl::kHomingStart), {"AxHomeOp(1,10000,0,0,2)"}},
        ControlCase{"positioning", true, {{ctl::kTarget, " 1.5 "}}, Click(ctl::kPositioningStart), {"AxNcOp(1,2,10000,0,0)"}},
        ControlCase{"external positioning", true, {{ctl::kAccDecMode, "1"}, {ctl::kSpeedControl, "1"}, {ctl::kLatchSignal, "3"}},
                    Click(ctl::kExternalStart), {"AxNcExOp(1,100000,10000,1,1,3)"}},
        ControlCase{"jog plus", true, {}, Jog(ctl::kJogPlus), {"AxFeedOp(1,10000,0,0)", "AxDown(1)"}},
        ControlCase{"jog minus", true, {}, Jog(ctl::kJogMinus), {"AxFeedOp(1,-10000,0,0)", "AxDown(1)"}},
        ControlCase{"jog minus of a negative speed", true, {{ctl::kRapidSpeed, "-500"}}, Jog(ctl::kJogMinus),
                    {"AxFeedOp(1,500,0,0)", "AxDown(1)"}},
        ControlCase{"monitor codes", true, {{ctl::kAxis, "2"}}, Click(ctl::kMonitorCodesSet), {"McodePut(2,3,8)"}},
        ControlCase{"parameter write", true, {{ctl::kParameterNumber, "2073"}, {ctl::kParameterLow, "500"}}, Click(ctl::kParameterWrite),
                    {"PrmPut(1,2073,0,500)"}},
        ControlCase{"non-volatile write", true, {{ctl::kParameterHigh, "-1"}}, Click(ctl::kNonVolatileWrite), {"PprmPut(1,0,-1,0)"}},
        ControlCase{"config", true, {}, Click(ctl::kConfig), {"Config(1)"}},
        ControlCase{"positioning data 1", true, {}, Click(ctl::kDeposit1Set), {"AxdtStOp(1,100000,10000,0,0)"}},
        ControlCase{"positioning data 2", true, {}, Click(ctl::kDeposit2Set), {"AxdtStOp(2,100000,10000,0,0)"}},
        ControlCase{"clear positioning data", true, {}, Click(ctl::kDepositsClear), {"AxdtClr(0,1)"}},
        ControlCase{"synchronized start", true, {}, Click(ctl::kSynchronizedStart), {"LkStart(0,1)"}},
        ControlCase{"max points", true, {}, Click(ctl::kMaxPointsSet), {"IpNumMax(100000)"}},
        ControlCase{"interpolation start 1", true, {{ctl::kAxisBits, "5"}}, Click(ctl::kInterpolationStart1), {"IpStrt(0,5)"}},
        ControlCase{"interpolation start 2", true, {}, Click(ctl::kInterpolationStart2), {"IpStrtRp(0,1)"}},
        ControlCase{"interpolation stop", true, {}, Click(ctl::kInterpolationStop), {"IpStop(0,1)"}},
        ControlCase{"interpolation clear", true, {}, Click(ctl::kPointsClear), {"IpdtClr(0,1)"}},
        ControlCase{"station toggles call nothing", true, {}, Toggle(stationToggle(3)), {}},
        // Not ready: only the positioning data 1 button reaches the library.
        ControlCase{"not ready: positioning data 1", false, {}, Click(ctl::kDeposit1Set), {"AxdtStOp(1,100000,10000,0,0)"}},
        ControlCase{"not ready: positioning data 2", false, {}, Click(ctl::kDeposit2Set), {}},
        ControlCase{"not ready: servo", false, {}, Toggle(ctl::kServoToggle), {}},
        ControlCase{"not ready: jog", false, {}, Jog(ctl::kJogPlus), {}},
        ControlCase{"not ready: parameter read", false, {}, Click(ctl::kParameterRead), {}},
        ControlCase{"not ready: config", false, {}, Click(ctl::kConfig), {}},
        ControlCase{"not ready: interpolation start", false, {}, Click(ctl::kInterpolationStart1), {}},
        // Unreadable fields: no call at all, never a made-up value.
        ControlCase{"speed out of range", true, {{ctl::kRapidSpeed, "2147483648"}}, Click(ctl::kPositioningStart), {}},
        ControlCase{"lone minus", true, {{ctl::kTarget, "-"}}, Click(ctl::kExternalStart), {}},
        ControlCase{"negated minimum: no feed, the release still holds", true, {{ctl::kRapidSpeed, "-2147483648"}},
                    Jog(ctl::kJogMinus), {"AxDown(1)"}}),
    caseName<ControlCase>);

// The panel is never made ready here, so caption and bar must change although no call may follow.
TEST_F(PanelFixture, TogglesChangeTheirLookBeforeTheReadyTest) {
  struct Look {
    QString toggle;
    QString bar;
  };
  // Stations 1 and 15 stand for the ends of the station range.
  for (const Look& l : {Look{ctl::kServoToggle, ctl::kServoLamp}, Look{ctl::kEmergencyToggle, ctl::kEmergencyLamp},
                        Look{ctl::kEncoderToggle, ctl::kEncoderLamp}, Look{stationToggle(1), stationBar(1)},
                        Look{stationToggle(15), stationBar(15)}}) {
    toggle(l.toggle);
    EXPECT_EQ(view.captions[l.toggle], kOff) << l.toggle.toStdString();
    EXPECT_EQ(view.fills[l.bar], kGreen) << l.toggle.toStdString();
    toggle(l.toggle);
    EXPECT_EQ(view.captions[l.toggle], kOn) << l.toggle.toStdString();
    EXPECT_EQ(view.fills[l.bar], QColor(0, 0, 0)) << l.toggle.toStdString();
  }
  EXPECT_TRUE(calls().empty());
  // One entry for each of the five bars shows that no toggle painted anything else.
  EXPECT_EQ(view.fills.size(), 5);
}

TEST_F(PanelFixture, UnreadableFieldIsMarkedUntilItReadsAgain) {
  makeReady();
  view.texts[ctl::kTarget] = "abc";
  // Digits alone are not enough: this number is beyond the range of int32_t and counts as
  // unreadable.
  view.texts[ctl::kAccDecMode] = "9999999999";
  panel.clicked(ctl::kPositioningStart);
  EXPECT_TRUE(calls().empty());
  // Both fields are marked by a single click, so reading goes on after the first bad field and the
  // user sees them all at once.
  EXPECT_EQ(view.marked, (QSet<QString>{ctl::kTarget, ctl::kAccDecMode}));
  EXPECT_FALSE(view.status.isEmpty());
  view.texts[ctl::kTarget] = "5";
  view.texts[ctl::kAccDecMode] = "0";
  // The same click that sends the call also removes the marks and the message.
  panel.clicked(ctl::kPositioningStart);
  EXPECT_EQ(calls(), Calls{"AxNcOp(1,5,10000,0,0)"});
  EXPECT_TRUE(view.marked.isEmpty());
  EXPECT_TRUE(view.status.isEmpty());
}

// The feed goes to station 1 and the hold to station 4, because the release reads the axis field
// again and does not reuse the station of the press.
TEST_F(PanelFixture, JogReleaseHoldsTheStationReadAtRelease) {
  makeReady();
  panel.jogPressed(ctl::kJogPlus);
  view.texts[ctl::kAxis] = "4";
  panel.jogReleased();
  EXPECT_EQ(calls(), (Calls{"AxFeedOp(1,10000,0,0)", "AxDown(4)"}));
}

// Two obstacles at once, an unreadable axis and a cleared ready flag. The hold then falls back to
// station 1, where the feed was started, so a moving axis is not left without its stop.
TEST_F(PanelFixture, AStartedJogIsAlwaysHeld) {
  makeReady();
  panel.jogPressed(ctl::kJogPlus);
  view.texts[ctl::kAxis] = "x";  // unreadable at release
  view.texts[ctl::kReadyFlag] = "0";  // and no longer ready
  panel.jogReleased();
  EXPECT_EQ(calls(), (Calls{"AxFeedOp(1,10000,0,0)", "AxDown(1)"}));
  // The jog state ends with the release even when the axis field could not be read.
  EXPECT_FALSE(panel.jogging());
}

// ---------------------------------------------------------------------------
// Parameter read

struct ReadCase {
  const char* what;
  std::vector<int32_t> statuses;  // of the successive PrmGet calls
  std::size_t calls;
  const char* shown;
  friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.what; }
};

class ParameterRead : public PanelFixture, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ParameterRead, RetriesFailedExchangesAFewTimes) {
  const ReadCase& c = GetParam();
  makeReady();
  view.texts[ctl::kParameterNumber] = "2073";
  view.texts[ctl::kParameterHigh] = "11";
  view.texts[ctl::kParameterLow] = "22";
  view.texts[ctl::kParameterShown] = "old";
  for (int32_t s : c.statuses) standin.script("PrmGet", s, 0x1234, 0x5678);
  panel.clicked(ctl::kParameterRead);
  // The parentheses matter: they build a vector of c.calls equal entries.
  EXPECT_EQ(calls(), Calls(c.calls, "PrmGet(1,2073)"));
  // The field starts as "old", so a final failure is seen to replace the text with "0" and not to
  // keep it, unlike the monitor reads.
  EXPECT_EQ(view.texts[ctl::kParameterShown], c.shown);
  // The high and low fields are the input of the parameter write, and a read must not overwrite
  // them.
  EXPECT_EQ(view.texts[ctl::kParameterHigh], "11");
  EXPECT_EQ(view.texts[ctl::kParameterLow], "22");
}

// Status -1 is tried again, up to three calls in all, so the 0 queued fourth is never reached. Any
// other failure here ends the read at once: -5 after one call, and -13 after the -1 before it.
INSTANTIATE_TEST_SUITE_P(Cases, ParameterRead,
                         ::testing::Values(ReadCase{"read at once", {0}, 1, "22136"},
                                           ReadCase{"read at the third attempt", {-1, -1, 0}, 3, "22136"},
                                           ReadCase{"given up after three", {-1, -1, -1, 0}, 3, "0"},
                                           ReadCase{"board closed", {-5}, 1, "0"},
                                           ReadCase{"other failure ends the retries", {-1, -13}, 2, "0"}),
                         caseName<ReadCase>);

// ---------------------------------------------------------------------------
// Binding failures

TEST(BindingFailure, MissingLibraryFailsEveryCallAndSaysSoOnce) {
  Binding binding("/nonexistent/libmvctrl00.so");
  MapView view;
  Panel panel(view, binding);
  // With station 1 selected the press has a board to open, so more than one library call meets the
  // missing library.
  view.pressed.insert(stationToggle(1));
  view.pressed.insert(ctl::kReadySwitch);
  panel.toggled(ctl::kReadySwitch);
  panel.tick();
  panel.tick();
  EXPECT_FALSE(binding.loaded());
  // The switch shows ready although nothing could be opened, as in the cases of ReadySwitch.
  EXPECT_EQ(view.texts[ctl::kReadyFlag], "1");
  // The press and two ticks make many failing calls, but the message may stand in the status only
  // once.
  EXPECT_EQ(view.status.count("読み込めません"), 1) << view.status.toStdString();
  // The 7 is a marker: a call that cannot be made must not write its out-values.
  int32_t high = 7;
  int32_t low = 7;
  EXPECT_EQ(binding.PrmGet(1, 0, &high, &low), Binding::kUnavailable);
  EXPECT_EQ(low, 7);
}

TEST(BindingFailure, MissingEntryPointFailsOnlyThatCall) {
  Standin standin(kStandinWithoutSvOn);
  Binding binding(kStandinWithoutSvOn);
  MapView view;
  // No handler of the panel is used, but it has to exist, because the binding's failures reach
  // view.status through it.
  Panel panel(view, binding);
  EXPECT_NE(binding.SvOn(1), 0);
  // Called a second time to show that it fails again while its name enters the status only once.
  EXPECT_NE(binding.SvOn(1), 0);
  EXPECT_EQ(binding.SvOff(1), 0);
  // The failed calls leave no trace in the log, and the entry point after them still works.
  EXPECT_EQ(standin.calls(), std::vector<std::string>{"SvOff(1)"});
  EXPECT_EQ(view.status.count("SvOn"), 1) << view.status.toStdString();
}

}  // namespace
}  // namespace panel::test
