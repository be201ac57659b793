// The named controls: each name is a control of the kind its meaning needs,
// and every control the logic uses has a name.
#include "support.h"

namespace panel::test {
namespace {

// An empty caption means that the text is not checked, not that the control must be blank.
struct Named {
  const char* name;
  Kind kind;
  const char* caption;  // buttons and toggles: what the operator reads on it at start
};

// Together with the generated station names, this table must cover the main window's active rows
// exactly, so adding or removing such a control in the layout means changing it here too. The
// order of entries does not matter.
const std::vector<Named> kMain = {
    {ctl::kBoardType, Kind::ValueField, ""},         {ctl::kCommandAxis, Kind::ValueField, ""},
    {ctl::kCoordSelect, Kind::ValueField, ""},       {ctl::kCoordValue, Kind::ValueField, ""},
    {ctl::kReadySwitch, Kind::Toggle, "運転準備"},    {ctl::kReadyFrame, Kind::Indicator, ""},
    {ctl::kServoToggle, Kind::Toggle, "ＯＦＦ"},      {ctl::kServoLamp, Kind::Indicator, ""},
    {ctl::kEmergencyToggle, Kind::Toggle, "ＯＦＦ"},  {ctl::kEmergencyLamp, Kind::Indicator, ""},
    {ctl::kEncoderToggle, Kind::Toggle, "ＯＦＦ"},    {ctl::kEncoderLamp, Kind::Indicator, ""},
    {ctl::kAlarmClear, Kind::Button, "クリア"},       {ctl::kAbsInit, Kind::Button, "初期化"},
    {ctl::kHold, Kind::Button, "停止"},               {ctl::kSetCoordinates, Kind::Button, "座標設定"},
    {ctl::kAxis, Kind::ValueField, ""},              {ctl::kAlarmCode, Kind::DisplayField, ""},
    {ctl::kStatusData, Kind::DisplayField, ""},      {ctl::kStatusSelect, Kind::ValueField, ""},
    {ctl::kTarget, Kind::ValueField, ""},            {ctl::kRapidSpeed, Kind::ValueField, ""},
    {ctl::kAccDecMode, Kind::ValueField, ""},        {ctl::kSpeedControl, Kind::ValueField, ""},
    {ctl::kLatchSignal, Kind::ValueField, ""},       {ctl::kHomingStart, Kind::Button, "開始"},
    {ctl::kPositioningStart, Kind::Button, "開始"},  {ctl::kExternalStart, Kind::Button, "開始"},
    {ctl::kJogPlus, Kind::JogButton, "＋"},           {ctl::kJogMinus, Kind::JogButton, "－"},
    {ctl::kMonitorSelect1, Kind::ValueField, ""},    {ctl::kMonitorSelect2, Kind::ValueField, ""},
    {ctl::kMonitorCode1, Kind::ValueField, ""},      {ctl::kMonitorCode2, Kind::ValueField, ""},
    {ctl::kMonitorCodesSet, Kind::Button, "セット"},  {ctl::kAxis1, Kind::ValueField, ""},
    {ctl::kPosition1, Kind::DisplayField, ""},       {ctl::kSpeed1, Kind::DisplayField, ""},
    {ctl::kTarget1, Kind::ValueField, ""},           {ctl::kRapidSpeed1, Kind::ValueField, ""},
    {ctl::kAccDecMode1, Kind::ValueField, ""},       {ctl::kSpeedControl1, Kind::ValueField, ""},
    {ctl::kAxis2, Kind::ValueField, ""},             {ctl::kPosition2, Kind::DisplayField, ""},
    {ctl::kSpeed2, Kind::DisplayField, ""},          {ctl::kTarget2, Kind::ValueField, ""},
    {ctl::kRapidSpeed2, Kind::ValueField, ""},       {ctl::kAccDecMode2, Kind::ValueField, ""},
    {ctl::kSpeedControl2, Kind::ValueField, ""},     {ctl::kDeposit1Set, Kind::Button, "セット"},
    {ctl::kDeposit2Set, Kind::Button, "セット"},      {ctl::kDepositsClear, Kind::Button, "クリア"},
    {ctl::kSynchronizedStart, Kind::Button, "開始"}, {ctl::kAxisBits, Kind::ValueField, ""},
    {ctl::kMaxPoints, Kind::ValueField, ""},         {ctl::kStoredPoints, Kind::DisplayField, ""},
    {ctl::kMaxPointsSet, Kind::Button, "セット"},     {ctl::kWriterStart, Kind::Button, "書込み"},
    {ctl::kPointsClear, Kind::Button, "クリア"},      {ctl::kInterpolationStart1, Kind::Button, "開始1"},
    {ctl::kInterpolationStart2, Kind::Button, "開始2"}, {ctl::kInterpolationStop, Kind::Button, "停止"},
    {ctl::kParameterNumber, Kind::ValueField, ""},   {ctl::kParameterHigh, Kind::ValueField, ""},
    {ctl::kParameterLow, Kind::ValueField, ""},      {ctl::kParameterShown, Kind::DisplayField, ""},
    {ctl::kParameterRead, Kind::Button, "読込み"},    {ctl::kParameterWrite, Kind::Button, "書込み"},
    {ctl::kNonVolatileWrite, Kind::Button, "書込み"}, {ctl::kConfig, Kind::Button, "ＣＯＮＦＩＧ"},
    {ctl::kCommCycle, Kind::ValueField, ""},         {ctl::kInterruptConst, Kind::ValueField, ""},
    {ctl::kKeypadTarget, Kind::Hidden, ""},          {ctl::kReadyFlag, Kind::Hidden, ""},
};

// Number keys are left out on purpose: the coverage test recognises them by their name prefix, and
// listing one here would make it fail.
const std::vector<Named> kKeypad = {
    {ctl::kReadout, Kind::Entry, ""},
    {ctl::kClearKey, Kind::Button, "クリア"},
    {ctl::kCancelKey, Kind::Button, "取り消し"},
    {ctl::kOkKey, Kind::Button, "ＯＫ"},
};

TEST(NamedControls, EachNameIsAControlOfItsKindAndCaption) {
  // Pointers let both windows go through the same loop without copying the rows or the tables.
  for (const auto& [rows, table] : {std::pair{&mainRows(), &kMain}, std::pair{&keypadRows(), &kKeypad}}) {
    // Created anew for each window, so a name may occur once in each but not twice in the same
    // one.
    QSet<QString> seen;
    for (const Named& n : *table) {
      const QString name = QString::fromLatin1(n.name);
      EXPECT_FALSE(seen.contains(name)) << n.name << " named twice";
      seen.insert(name);
      const Row* row = findRow(*rows, name);
      // The row is dereferenced next, so a missing one ends the whole test and later names stay
      // unchecked. The other mismatches only record a failure and let the loop go on.
      ASSERT_NE(row, nullptr) << n.name;
      EXPECT_EQ(row->kind, n.kind) << n.name;
      // Looks at the first byte of the caption, which is the terminator when the string is empty.
      if (*n.caption) {
        EXPECT_EQ(row->text, QString::fromUtf8(n.caption)) << n.name;
      }
    }
  }
}

// Station controls are named by their functions; every other control the
// panel can act on or show has a name here.
TEST(NamedControls, EveryActiveControlIsNamed) {
  // A set, so a name that occurs twice counts once in the size comparison below.
  QSet<QString> named;
  for (const Named& n : kMain) named.insert(QString::fromLatin1(n.name));
  // Three names for each of the 15 stations, 45 in all, built by the same functions that name the
  // controls elsewhere.
  for (int s = 1; s <= 15; ++s) named += QSet<QString>{stationToggle(s), stationBar(s), stationCodeField(s)};
  int active = 0;
  for (const Row& r : mainRows()) {
    // Captions, boxes and lines are exempt from naming. Hidden rows are not skipped, which is why
    // the table lists them as well.
    if (r.kind == Kind::Caption || r.kind == Kind::Box || r.kind == Kind::Line) continue;
    ++active;
    EXPECT_TRUE(named.contains(r.name)) << r.name.toStdString() << " has no name";
  }
  // Covers the other direction: the loop proves that each active row has a name, and equal counts
  // expose a name without a row. One leftover station name, for instance, makes the set one larger
  // than the count.
  EXPECT_EQ(active, named.size());
  for (const Row& r : keypadRows()) {
    // The prefix alone decides, whatever follows it in the name.
    const bool numberKey = r.name.startsWith(QLatin1String(ctl::kNumberKey));
    const bool isNamed = std::any_of(kKeypad.begin(), kKeypad.end(),
                                     [&](const Named& n) { return r.name == QLatin1String(n.name); });
    // On two bools, != is an exclusive or: a keypad row must be either a number key or a listed
    // control. A row that is neither fails, and so does one that is both.
    EXPECT_TRUE(numberKey != isNamed) << r.name.toStdString();
  }
}

}  // namespace
}  // namespace panel::test
