/*
 * Turns the operator's events into board calls and writes the results back to the window. Handlers
 * get their arguments through read, which converts field texts and marks the bad ones, and mostly
 * call the Binding by way of send. Part of the state lives in the window: the ready flag and the
 * keypad's target are texts in hidden fields, read again when needed. With stations selected and
 * their fields readable, pressing the ready switch opens the board and starts the timer; each tick
 * then refreshes the readings and feeds the interpolation writer. Keypad input stays in the
 * readout until okKey writes it to the target field.
 */
#include "panel.h"

#include "arguments.h"
#include "layout.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace panel {

namespace {

const QColor kBlack(0, 0, 0);
const QColor kGreen(0, 255, 0);
const QColor kCyan(0, 255, 255);

const QString kReadyFlag = QString::fromLatin1(ctl::kReadyFlag);
const QString kKeypadTarget = QString::fromLatin1(ctl::kKeypadTarget);
// Value of entryMode_ while digits extend the readout. clearKey sets "C" instead, and the next
// number key returns to this one.
const QString kNums = QStringLiteral("NUMS");

// The monitor codes every station has after BdOpen.
constexpr std::array<int32_t, 2> kOpenMonitorCodes{1, 8};

// The writer's points climb to this position and stop there.
constexpr int32_t kWriterEnd = 100000;
// Added once per tick, so a writer started at 0 reaches the end after 1000 ticks.
constexpr int32_t kWriterStep = 100;

}  // namespace

// The lambdas keep this, so the panel must stay at its address for as long as the Binding can call
// back.
Panel::Panel(PanelView& view, Binding& library)
    : view_(view), lib_(library), status_([this](const QString& text) { view_.setStatus(text); }) {
  lib_.setReport([this](const std::string& message) { status_.libraryProblem(QString::fromStdString(message)); });
  lib_.setResult([this](const char* function, int32_t status) { status_.result(function, status); });
}

// The Binding is only referenced here and may live longer than the panel, so its callbacks are
// emptied before this becomes invalid.
Panel::~Panel() {
  lib_.setReport(nullptr);
  lib_.setResult(nullptr);
}

// An empty or unreadable flag counts as not ready.
bool Panel::ready() const {
  const auto flag = toArgument(view_.text(kReadyFlag));
  return flag && *flag != 0;
}

// ---------------------------------------------------------------------------
// Arguments and marks

std::optional<int32_t> Panel::read(const Arg& arg) {
  // A constant, such as the 0 sent ahead of kAxisBits, has no field behind it, so nothing is
  // converted or marked.
  if (arg.constant) return arg.constant;
  const QString text = view_.text(arg.field);
  const auto value = toArgument(text, arg.negate);
  // This runs for good values too, which is how a corrected field loses its mark.
  mark(arg.field, !value, text);
  return value;
}

// Calls fn with the values of args in order. An empty result means that a field was bad and
// nothing was sent. Otherwise it holds the status, failures included, so testing it for a value
// tells that the call was made, not that it succeeded.
template <typename... P>
std::optional<int32_t> Panel::send(int32_t (Binding::*fn)(P...), std::initializer_list<Arg> args) {
  std::array<int32_t, sizeof...(P)> values{};
  // args must have one element per parameter of fn. The compiler does not compare the two counts,
  // and the assertion is active in debug builds only.
  Q_ASSERT(args.size() == values.size());
  bool ok = true;
  std::size_t i = 0;
  // Every field is read, so that all the bad ones get marked at once.
  for (const Arg& a : args) {
    const auto v = read(a);
    if (v) values[i] = *v;
    ok = ok && v.has_value();
    ++i;
  }
  if (!ok) return std::nullopt;
  return std::apply([&](auto... v) { return (lib_.*fn)(v...); }, values);
}

// marked_ holds the fields now shown as bad, so the view is told when a field changes state and
// not on every tick that reads it.
void Panel::mark(const QString& field, bool bad, const QString& text) {
  if (bad) {
    if (!marked_.contains(field)) {
      marked_.insert(field);
      view_.setMarked(field, true);
    }
    // Set again even for a field already marked, so the message names the bad field read last. The
    // two-argument arg fills both placeholders in one pass, so a "%2" typed into the field stays
    // as typed.
    status_.setFieldProblem(
        QStringLiteral("「%1」は 32 ビットの整数になりません (%2)。この欄を使う操作は行いません。"
                       " / \"%1\" is not a 32-bit integer (%2); what uses this field is not done.")
            .arg(text, field));
  } else if (marked_.remove(field)) {
    view_.setMarked(field, false);
    // With two bad fields, correcting one leaves the message up until the other is corrected as
    // well.
    if (marked_.isEmpty()) status_.setFieldProblem({});
  }
}

void Panel::statusClicked() { status_.dismiss(); }

// A text written by the keypad goes in unchanged; one that cannot become an
// argument is marked at once rather than only when a call needs it.
void Panel::writeField(const QString& field, const QString& text) {
  view_.setText(field, text);
  mark(field, !toArgument(text), text);
}

// ---------------------------------------------------------------------------
// Main window events

void Panel::toggled(const QString& toggle) { handle(toggle); }

void Panel::clicked(const QString& button) { handle(button); }

// Common end of toggled and clicked. A name is looked up in the table first, then among the
// station toggles; one found in neither is ignored.
void Panel::handle(const QString& control) {
  using namespace ctl;
  // The lambdas in the table capture nothing, so they convert to plain function pointers and the
  // table can be constexpr. That is why the panel comes in as a parameter.
  struct Action {
    const char* control;
    bool anyState;  // acts whether or not the panel is ready
    void (*act)(Panel&);
  };
  static constexpr Action kActions[] = {
      // Toggles change their look in any state; what they call waits for ready.
      {kReadySwitch, true, [](Panel& p) { p.readySwitch(); }},
      {kServoToggle, true,
       [](Panel& p) { p.axisToggle(kServoToggle, kServoLamp, &Binding::SvOn, &Binding::SvOff); }},
      {kEmergencyToggle, true, [](Panel& p) { p.emergencyToggle(); }},
      {kEncoderToggle, true,
       [](Panel& p) { p.axisToggle(kEncoderToggle, kEncoderLamp, &Binding::EncdrOn, &Binding::EncdrOff); }},
      {kDeposit1Set, true,
       [](Panel& p) { p.send(&Binding::AxdtStOp, {kAxis1, kTarget1, kRapidSpeed1, kAccDecMode1, kSpeedControl1}); }},
      {kWriterStart, true, [](Panel& p) { p.startWriter(); }},
      {kAlarmClear, false, [](Panel& p) { p.send(&Binding::AlmClr, {kCommandAxis}); }},
      {kAbsInit, false, [](Panel& p) { p.send(&Binding::AbsIni, {kCommandAxis}); }},
      {kHold, false, [](Panel& p) { p.send(&Binding::AxDown, {kCommandAxis}); }},
      {kSetCoordinates, false, [](Panel& p) { p.send(&Binding::PosiPut, {kCommandAxis, kCoordSelect, kCoordValue}); }},
      {kHomingStart, false,
       [](Panel& p) { p.send(&Binding::AxHomeOp, {kAxis, kRapidSpeed, kAccDecMode, kSpeedControl, kLatchSignal}); }},
      {kPositioningStart, false,
       [](Panel& p) { p.send(&Binding::AxNcOp, {kAxis, kTarget, kRapidSpeed, kAccDecMode, kSpeedControl}); }},
      {kExternalStart, false,
       [](Panel& p) {
         p.send(&Binding::AxNcExOp, {kAxis, kTarget, kRapidSpeed, kAccDecMode, kSpeedControl, kLatchSignal});
       }},
      {kMonitorCodesSet, false, [](Panel& p) { p.setMonitorCodes(); }},
      {kParameterRead, false, [](Panel& p) { p.readParameter(); }},
      {kParameterWrite, false,
       [](Panel& p) { p.send(&Binding::PrmPut, {kAxis, kParameterNumber, kParameterHigh, kParameterLow}); }},
      {kNonVolatileWrite, false,
       [](Panel& p) { p.send(&Binding::PprmPut, {kAxis, kParameterNumber, kParameterHigh, kParameterLow}); }},
      {kConfig, false, [](Panel& p) { p.send(&Binding::Config, {kAxis}); }},
      {kDeposit2Set, false,
       [](Panel& p) { p.send(&Binding::AxdtStOp, {kAxis2, kTarget2, kRapidSpeed2, kAccDecMode2, kSpeedControl2}); }},
      {kDepositsClear, false, [](Panel& p) { p.send(&Binding::AxdtClr, {0, kAxisBits}); }},
      {kSynchronizedStart, false, [](Panel& p) { p.send(&Binding::LkStart, {0, kAxisBits}); }},
      {kMaxPointsSet, false, [](Panel& p) { p.send(&Binding::IpNumMax, {kMaxPoints}); }},
      {kPointsClear, false, [](Panel& p) { p.clearWriter(); }},
      {kInterpolationStart1, false, [](Panel& p) { p.send(&Binding::IpStrt, {0, kAxisBits}); }},
      {kInterpolationStart2, false, [](Panel& p) { p.send(&Binding::IpStrtRp, {0, kAxisBits}); }},
      {kInterpolationStop, false, [](Panel& p) { p.send(&Binding::IpStop, {0, kAxisBits}); }},
  };
  for (const Action& a : kActions) {
    if (control != QLatin1String(a.control)) continue;
    // A known control ends the search even when it is refused for not being ready.
    if (a.anyState || ready()) a.act(*this);
    return;
  }
  for (int s = 1; s <= kStations; ++s)
    if (control == panel::stationToggle(s)) return stationToggle(s);
}

// Handles both positions of the switch. Either way the writer stops and InitDll is sent first; its
// status does not decide what follows.
void Panel::readySwitch() {
  writerOn_ = false;
  writerPosition_ = 0;
  send(&Binding::InitDll, {ctl::kBoardType});
  // Indexed by station minus one: with stations 1 and 3 pressed, codes[0] and codes[2] are filled
  // and the rest stay 0.
  std::array<int32_t, kStations> codes{};
  positions_.fill(0);

  if (view_.isPressed(QString::fromLatin1(ctl::kReadySwitch))) {
    bool selected = false;
    bool codesOk = true;
    for (int s = 1; s <= kStations; ++s) {
      if (!view_.isPressed(panel::stationToggle(s))) continue;
      selected = true;
      // A bad code is marked but does not end the loop, so the other selected stations are checked
      // as well.
      const auto code = read(Arg(stationCodeField(s)));
      codes[s - 1] = code.value_or(0);
      codesOk = codesOk && code.has_value();
    }
    if (selected) {
      for (int s = 1; s <= kStations; ++s) {
        // toArgument instead of read, so that stations which are not selected get no mark. Station
        // 3 with a positive code gives 1 << 2, which is 4; a zero, negative or unreadable code
        // gives 0.
        const auto code = toArgument(view_.text(stationCodeField(s)));
        axisBits_[s - 1] = code && *code > 0 ? int32_t{1} << (s - 1) : 0;
      }
      const auto cycle = read(ctl::kCommCycle);
      const auto interrupt = read(ctl::kInterruptConst);
      // A station code that is not a number is never sent as some other code.
      if (codesOk && cycle && interrupt) {
        explainDevice("BdOpen", lib_.BdOpen(1, *cycle, *interrupt, codes.data()));
        // Indexed by the station number itself, unlike codes and axisBits_, which use station
        // minus one. Codes set earlier through McodePut are forgotten here.
        monitorCodes_.fill(kOpenMonitorCodes);
        view_.setTimerRunning(true);
      }
    }
    // The flag records the switch, not the outcome: it is also set when BdOpen failed or no
    // station was selected.
    view_.setText(kReadyFlag, QStringLiteral("1"));
    view_.setFill(QString::fromLatin1(ctl::kReadyFrame), kCyan);
    view_.setCaption(QString::fromLatin1(ctl::kReadySwitch), QStringLiteral("運転終了"));
  } else {
    if (view_.isPressed(panel::stationToggle(1))) {
      view_.setTimerRunning(false);
      explainDevice("BdClose", lib_.BdClose(1));
    }
    view_.setText(kReadyFlag, QStringLiteral("0"));
    view_.setFill(QString::fromLatin1(ctl::kReadyFrame), kBlack);
    view_.setCaption(QString::fromLatin1(ctl::kReadySwitch), QStringLiteral("運転準備"));
  }
}

// Lamp and caption follow the button in any state: the lamp shows its position, not the status the
// board returned, and the caption names what the next press will do.
void Panel::axisToggle(const QString& toggle, const QString& bar, int32_t (Binding::*on)(int32_t),
                       int32_t (Binding::*off)(int32_t)) {
  const bool pressed = view_.isPressed(toggle);
  view_.setFill(bar, pressed ? kGreen : kBlack);
  view_.setCaption(toggle, pressed ? QStringLiteral("ＯＦＦ") : QStringLiteral("ＯＮ"));
  if (!ready()) return;
  send(view_.isPressed(toggle) ? on : off, {ctl::kCommandAxis});
}

void Panel::emergencyToggle() {
  const QString toggle = QString::fromLatin1(ctl::kEmergencyToggle);
  const bool pressed = view_.isPressed(toggle);
  view_.setFill(QString::fromLatin1(ctl::kEmergencyLamp), pressed ? kGreen : kBlack);
  view_.setCaption(toggle, pressed ? QStringLiteral("ＯＦＦ") : QStringLiteral("ＯＮ"));
  if (!ready()) return;
  // send gives a value as soon as the call was made, so an error status from AxDown does not hold
  // back AxEmg. An unreadable axis field stops both.
  if (view_.isPressed(toggle)) {
    // The brake follows a hold, whatever the hold returned.
    if (send(&Binding::AxDown, {ctl::kCommandAxis})) send(&Binding::AxEmg, {ctl::kCommandAxis});
  } else {
    send(&Binding::AxEmgOff, {ctl::kCommandAxis});
  }
}

// Sends nothing. The pressed state takes effect when readySwitch next looks at it.
void Panel::stationToggle(int station) {
  const QString toggle = panel::stationToggle(station);
  const bool pressed = view_.isPressed(toggle);
  view_.setFill(stationBar(station), pressed ? kGreen : kBlack);
  view_.setCaption(toggle, pressed ? QStringLiteral("ＯＦＦ") : QStringLiteral("ＯＮ"));
}

// Starts a feed that jogReleased ends. The station is remembered once AxFeedOp was called,
// whatever its status, because a feed reported as failed is to get its hold too.
void Panel::jogPressed(const QString& button) {
  if (!ready()) return;
  const bool minus = button == QLatin1String(ctl::kJogMinus);
  const auto station = read(ctl::kAxis);
  // For the minus button "500" becomes -500. The sign is applied before the range check, so
  // "2147483648" fits for minus but not for plus.
  const Arg speed(QString::fromLatin1(ctl::kRapidSpeed), minus);
  if (send(&Binding::AxFeedOp, {ctl::kAxis, speed, ctl::kAccDecMode, ctl::kSpeedControl}))
    jogStation_ = station;
}

void Panel::jogReleased() {
  // A feed that was started always gets its hold, even if the station field
  // has become unreadable or the ready flag has dropped meanwhile.
  const auto started = std::exchange(jogStation_, std::nullopt);
  // When not ready, a release with no remembered feed does nothing. While ready, it sends a hold
  // even if the press started no feed.
  if (!ready() && !started) return;
  const auto station = read(ctl::kAxis);
  if (station) lib_.AxDown(*station);
  else if (started) lib_.AxDown(*started);
}

void Panel::readParameter() {
  int32_t high = 0;
  int32_t low = 0;
  int32_t status = Binding::kUnavailable;
  // Only an exchange failure is tried again. An unreachable library gives the same status, so it
  // uses up all the attempts, but the file is not searched for again.
  for (int attempt = 0; attempt < kParameterReadAttempts; ++attempt) {
    const auto station = read(ctl::kAxis);
    const auto number = read(ctl::kParameterNumber);
    if (!station || !number) return;
    status = lib_.PrmGet(*station, *number, &high, &low);
    if (status != MV_ERR_EXCHANGE) break;
  }
  // A failed read shows 0, so the previous parameter's value is not taken for this one. With an
  // unreadable field the method has returned before this and the display is unchanged.
  view_.setText(QString::fromLatin1(ctl::kParameterShown), QString::number(status == 0 ? low : 0));
}

void Panel::startWriter() {
  // Starts from the position shown for axis 1. The points themselves go out from readMonitors, one
  // per tick. If the text is unreadable, the writer stays as it was.
  if (const auto start = read(ctl::kPosition1)) {
    writerPosition_ = *start;
    writerOn_ = true;
  }
}

void Panel::clearWriter() {
  // Stopped first, and even if the axis bits turn out unreadable; a writer still on would add
  // points again at the next tick.
  writerOn_ = false;
  writerPosition_ = 0;
  send(&Binding::IpdtClr, {0, ctl::kAxisBits});
}

// ---------------------------------------------------------------------------
// Monitor

void Panel::setMonitorCodes() {
  const auto st = read(ctl::kAxis);
  const auto code1 = read(ctl::kMonitorCode1);
  const auto code2 = read(ctl::kMonitorCode2);
  // The remembered codes change only after McodePut returned 0, since monitor bases its
  // explanation on them. Station -1 updates the entries of all stations, 3 only its own.
  if (!st || !code1 || !code2 || lib_.McodePut(*st, *code1, *code2) != 0) return;
  for (int s = 1; s <= kStations; ++s)
    if (*st == s || *st == -1) monitorCodes_[s] = {*code1, *code2};
}

// Adds the device's reason to a status that the result callback has already passed on. If the
// library never loaded, kUnavailable gets through the filter, but reasonText is then empty and
// nothing is added.
void Panel::explainDevice(const char* function, int32_t status) {
  if (status != MV_ERR_EXCHANGE && status != MV_ERR_OPEN && status != MV_ERR_CLOSE) return;
  const std::string reason = lib_.reasonText();
  if (!reason.empty()) status_.explain(function, status, {}, QString::fromStdString(reason));
}

// Shows one reading in field. After a failure the field keeps its last value, and an argument
// error is explained where the panel can tell why.
void Panel::monitor(const char* station, const char* code, const char* field) {
  const auto st = read(station);
  const auto c = read(code);
  if (!st || !c) return;
  int32_t value = 0;
  const int32_t status = lib_.MonGet(*st, *c, &value);
  if (status == 0) view_.setText(QString::fromLatin1(field), QString::number(value));
  // -2 says only "argument out of range, or a station of the wrong kind"; a
  // code the station was never given is the usual cause, and one the panel knows.
  if (status != MV_ERR_ARGUMENT || *st < 1 || *st > kStations) return;
  // The range check above has to come first: a station of -1 would index outside the array.
  const auto [code1, code2] = monitorCodes_[*st];
  if (*c == code1 || *c == code2) return status_.explain("MonGet", status, {}, {});  // the station's kind
  // Chained arg calls fill the lowest placeholder left, so the values keep one order in both texts
  // although the English one begins with %4.
  status_.explain(
      "MonGet", status,
      QStringLiteral("局 %1 のモニタコードは %2 と %3 で、%4 は選ばれていません。"
                     "モニタ１コード・モニタ２コードに入れてセットを押してください (McodePut)")
          .arg(*st).arg(code1).arg(code2).arg(*c),
      QStringLiteral("monitor code %4 is not selected on station %1 (its codes are %2 and %3): "
                     "enter it under モニタ１コード or モニタ２コード and press セット (McodePut)")
          .arg(*st).arg(code1).arg(code2).arg(*c));
}

void Panel::tick() {
  status_.beginTick();
  readMonitors();
  status_.endTick();
}

void Panel::readMonitors() {
  // The library stores one byte; the cleared 16-bit variable keeps it 0..255.
  int16_t alarm = 0;
  // A reading that fails leaves its field unchanged, here and for the readings below.
  if (const auto st = read(ctl::kAxis); st && lib_.AlmGet(*st, reinterpret_cast<uint8_t*>(&alarm)) == 0)
    view_.setText(QString::fromLatin1(ctl::kAlarmCode), QString::number(alarm));

  // Both axes share the two selection codes: the first fills the position fields, the second the
  // speed fields.
  monitor(ctl::kAxis1, ctl::kMonitorSelect1, ctl::kPosition1);
  monitor(ctl::kAxis1, ctl::kMonitorSelect2, ctl::kSpeed1);
  monitor(ctl::kAxis2, ctl::kMonitorSelect1, ctl::kPosition2);
  monitor(ctl::kAxis2, ctl::kMonitorSelect2, ctl::kSpeed2);

  const auto st = read(ctl::kAxis);
  const auto bit = read(ctl::kStatusSelect);
  int32_t value = 0;
  if (st && bit && lib_.StdtGet(*st, *bit, &value) == 0)
    view_.setText(QString::fromLatin1(ctl::kStatusData), QString::number(value));

  int32_t count = 0;
  if (lib_.IpNumGet(&count) == 0) view_.setText(QString::fromLatin1(ctl::kStoredPoints), QString::number(count));

  // The limit is tested before the step is added, so a large start cannot overflow and a start at
  // or past the end sends nothing. From 250 the first point sent is 350; from 99950 it is 100000,
  // cut by min, and the last.
  if (writerOn_ && writerPosition_ < kWriterEnd) {
    writerPosition_ = std::min(writerPosition_ + kWriterStep, kWriterEnd);
    // All stations get the same position, and it moves on at the next tick whatever IpdtSet
    // returned.
    positions_.fill(writerPosition_);
    lib_.IpdtSet(axisBits_.data(), positions_.data());
  }
}

// ---------------------------------------------------------------------------
// Keypad

void Panel::fieldDoubleClicked(const QString& field) {
  const Row* row = findRow(mainRows(), field);
  if (!row || !row->keypad) return;
  // Label28 is kept as "28"; okKey builds the field name from it again.
  view_.setText(kKeypadTarget, QString::number(fieldNumber(field)));
  if (view_.keypadOpen()) {
    // Retarget only: the readout and the entry mode stay as they are.
    view_.openKeypad();
    return;
  }
  view_.openKeypad();
  entryMode_ = kNums;
  const int n = fieldNumber(QStringLiteral("Label") + view_.text(kKeypadTarget));
  // A field the keypad does not write starts at "0" instead of its own text.
  view_.setReadout(isSetupField(n) || isOperationField(n) ? view_.text(QStringLiteral("Label%1").arg(n))
                                                          : QStringLiteral("0"));
}

void Panel::numberKey(int index) {
  if (index < 0 || index > 10) return;
  const QString key = index == 10 ? QStringLiteral("-") : QString::number(index);
  QString text = view_.readout();
  if (entryMode_ != kNums) {
    // After a clear the "0" is replaced. Text typed since then that has no "0"
    // keeps all of it.
    const qsizetype zero = text.indexOf(u'0');
    // Cut at the first zero: "0" and key 5 give "5", while "120" typed after a clear gives "12"
    // and then "125".
    text = (zero < 0 ? text : text.left(zero)) + key;
  } else if (index < 10) {
    text += key;
  } else if (const auto negated = negatedText(text)) {
    // "250" becomes "-250", and a second press brings "250" back.
    text = *negated;
  }  // the minus key leaves a text that is not a number as it is
  view_.setReadout(text);
  // One key ends the cleared state, so the next digit is appended.
  entryMode_ = kNums;
}

void Panel::clearKey() {
  // The mode, not the text, tells that the readout was cleared: a "0" that came from a field is
  // kept, and key 5 makes it "05".
  view_.setReadout(QStringLiteral("0"));
  entryMode_ = QStringLiteral("C");
}

// The target field keeps its text, since writing is left to okKey.
void Panel::cancelKey() { view_.closeKeypad(); }

void Panel::okKey() {
  const int n = fieldNumber(QStringLiteral("Label") + view_.text(kKeypadTarget));
  const QString field = QStringLiteral("Label%1").arg(n);
  const QString text = view_.readout();
  // Setup fields are written before the ready test, so they can be changed in any state.
  if (isSetupField(n)) writeField(field, text);
  if (!ready()) {
    view_.closeKeypad();
    return;
  }
  // Reached only while ready; otherwise the text for an operation field is dropped and the keypad
  // closes.
  if (isOperationField(n)) writeField(field, text);
  view_.closeKeypad();
}

}  // namespace panel
