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

const QString kReadyFlag = QStringLiteral("Label60");
const QString kKeypadTarget = QStringLiteral("Label59");
const QString kNums = QStringLiteral("NUMS");

// The writer's points climb to this position and stop there.
constexpr int32_t kWriterEnd = 100000;
constexpr int32_t kWriterStep = 100;

// A field name "LabelN" to its number N, or 0.
int fieldNumber(const QString& name) {
  if (!name.startsWith(QLatin1String("Label"))) return 0;
  bool ok = false;
  const int n = name.mid(5).toInt(&ok);
  return ok ? n : 0;
}

}  // namespace

Panel::Panel(PanelView& view, Binding& library) : view_(view), lib_(library) {
  lib_.setReport([this](const std::string& message) { report(message); });
}

Panel::~Panel() { lib_.setReport(nullptr); }

bool Panel::ready() const {
  const auto flag = toArgument(view_.text(kReadyFlag));
  return flag && *flag != 0;
}

// ---------------------------------------------------------------------------
// Arguments and marks

std::optional<int32_t> Panel::read(const Arg& arg) {
  if (arg.constant) return arg.constant;
  const QString text = view_.text(arg.field);
  const auto value = toArgument(text, arg.negate);
  mark(arg.field, !value, text);
  return value;
}

template <typename... P>
bool Panel::send(int32_t (Binding::*fn)(P...), std::initializer_list<Arg> args) {
  std::array<int32_t, sizeof...(P)> values{};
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
  if (!ok) return false;
  std::apply([&](auto... v) { (lib_.*fn)(v...); }, values);
  return true;
}

void Panel::mark(const QString& field, bool bad, const QString& text) {
  if (bad) {
    const QString problem = QStringLiteral("「%1」は 32 ビットの整数になりません (%2)。この欄を使う操作は行いません。")
                                .arg(text, field);
    const bool changed = problem != fieldProblem_ || !marked_.contains(field);
    fieldProblem_ = problem;
    if (!marked_.contains(field)) {
      marked_.insert(field);
      view_.setMarked(field, true);
    }
    if (changed) showStatus();
  } else if (marked_.remove(field)) {
    view_.setMarked(field, false);
    if (marked_.isEmpty()) fieldProblem_.clear();
    showStatus();
  }
}

void Panel::report(const std::string& message) {
  libraryProblems_.append(QString::fromStdString(message));
  showStatus();
}

void Panel::showStatus() {
  QStringList lines = libraryProblems_;
  if (!fieldProblem_.isEmpty()) lines.append(fieldProblem_);
  view_.setStatus(lines.join(u'\n'));
}

// A text written by the keypad goes in unchanged; one that cannot become an
// argument is marked at once rather than only when a call needs it.
void Panel::writeField(const QString& field, const QString& text) {
  view_.setText(field, text);
  mark(field, !toArgument(text), text);
}

// ---------------------------------------------------------------------------
// Main window events

void Panel::toggled(const QString& toggle) {
  if (toggle == QLatin1String("Check1")) return readySwitch();
  if (toggle == QLatin1String("Check2"))
    return axisToggle(toggle, QStringLiteral("Shape2"), &Binding::SvOn, &Binding::SvOff);
  if (toggle == QLatin1String("Check4")) return emergencyToggle();
  if (toggle == QLatin1String("Check6"))
    return axisToggle(toggle, QStringLiteral("Shape6"), &Binding::EncdrOn, &Binding::EncdrOff);
  for (int s = 1; s <= kStations; ++s)
    if (toggle == panel::stationToggle(s)) return stationToggle(s);
}

void Panel::clicked(const QString& b) {
  // Buttons that act whether or not the panel is ready.
  if (b == QLatin1String("Command2")) {
    send(&Binding::AxdtStOp, {"Label42", "Label43", "Label44", "Label45", "Label54"});
    return;
  }
  if (b == QLatin1String("Command19")) return startWriter();

  if (!ready()) return;
  if (b == QLatin1String("Command8")) send(&Binding::AlmClr, {"Label50"});
  else if (b == QLatin1String("Command24")) send(&Binding::AbsIni, {"Label50"});
  else if (b == QLatin1String("Command4")) send(&Binding::AxDown, {"Label50"});
  else if (b == QLatin1String("Command1")) send(&Binding::PosiPut, {"Label50", "Label39", "Label40"});
  else if (b == QLatin1String("Command10"))
    send(&Binding::AxHomeOp, {"Label24", "Label27", "Label26", "Label53", "Label51"});
  else if (b == QLatin1String("Command5"))
    send(&Binding::AxNcOp, {"Label24", "Label28", "Label27", "Label26", "Label53"});
  else if (b == QLatin1String("Command11"))
    send(&Binding::AxNcExOp, {"Label24", "Label28", "Label27", "Label26", "Label53", "Label51"});
  else if (b == QLatin1String("Command9")) send(&Binding::McodePut, {"Label24", "Label154", "Label155"});
  else if (b == QLatin1String("Command12")) readParameter();
  else if (b == QLatin1String("Command13")) send(&Binding::PrmPut, {"Label24", "Label33", "Label52", "Label35"});
  else if (b == QLatin1String("Command15")) send(&Binding::PprmPut, {"Label24", "Label33", "Label52", "Label35"});
  else if (b == QLatin1String("Command16")) send(&Binding::Config, {"Label24"});
  else if (b == QLatin1String("Command18"))
    send(&Binding::AxdtStOp, {"Label46", "Label47", "Label48", "Label49", "Label55"});
  else if (b == QLatin1String("Command17")) send(&Binding::AxdtClr, {0, "Label150"});
  else if (b == QLatin1String("Command3")) send(&Binding::LkStart, {0, "Label150"});
  else if (b == QLatin1String("Command25")) send(&Binding::IpNumMax, {"Label168"});
  else if (b == QLatin1String("Command20")) clearWriter();
  else if (b == QLatin1String("Command21")) send(&Binding::IpStrt, {0, "Label150"});
  else if (b == QLatin1String("Command22")) send(&Binding::IpStrtRp, {0, "Label150"});
  else if (b == QLatin1String("Command23")) send(&Binding::IpStop, {0, "Label150"});
}

void Panel::readySwitch() {
  writerOn_ = false;
  writerPosition_ = 0;
  send(&Binding::InitDll, {"Label41"});
  std::array<int32_t, kStations> codes{};
  positions_.fill(0);

  if (view_.isPressed(QStringLiteral("Check1"))) {
    bool selected = false;
    bool codesOk = true;
    for (int s = 1; s <= kStations; ++s) {
      if (!view_.isPressed(panel::stationToggle(s))) continue;
      selected = true;
      const auto code = read(Arg(stationCodeField(s)));
      codes[s - 1] = code.value_or(0);
      codesOk = codesOk && code.has_value();
    }
    if (selected) {
      for (int s = 1; s <= kStations; ++s) {
        const auto code = toArgument(view_.text(stationCodeField(s)));
        axisBits_[s - 1] = code && *code > 0 ? int32_t{1} << (s - 1) : 0;
      }
      const auto cycle = read("Label139");
      const auto interrupt = read("Label141");
      // A station code that is not a number is never sent as some other code.
      if (codesOk && cycle && interrupt) {
        lib_.BdOpen(1, *cycle, *interrupt, codes.data());
        view_.setTimerRunning(true);
      }
    }
    view_.setText(kReadyFlag, QStringLiteral("1"));
    view_.setFill(QStringLiteral("Shape1"), kCyan);
    view_.setCaption(QStringLiteral("Check1"), QStringLiteral("運転終了"));
  } else {
    if (view_.isPressed(panel::stationToggle(1))) {
      view_.setTimerRunning(false);
      lib_.BdClose(1);
    }
    view_.setText(kReadyFlag, QStringLiteral("0"));
    view_.setFill(QStringLiteral("Shape1"), kBlack);
    view_.setCaption(QStringLiteral("Check1"), QStringLiteral("運転準備"));
  }
}

void Panel::axisToggle(const QString& toggle, const QString& bar, int32_t (Binding::*on)(int32_t),
                       int32_t (Binding::*off)(int32_t)) {
  const bool pressed = view_.isPressed(toggle);
  view_.setFill(bar, pressed ? kGreen : kBlack);
  view_.setCaption(toggle, pressed ? QStringLiteral("ＯＦＦ") : QStringLiteral("ＯＮ"));
  if (!ready()) return;
  send(view_.isPressed(toggle) ? on : off, {"Label50"});
}

void Panel::emergencyToggle() {
  const QString toggle = QStringLiteral("Check4");
  const bool pressed = view_.isPressed(toggle);
  view_.setFill(QStringLiteral("Shape4"), pressed ? kGreen : kBlack);
  view_.setCaption(toggle, pressed ? QStringLiteral("ＯＦＦ") : QStringLiteral("ＯＮ"));
  if (!ready()) return;
  if (view_.isPressed(toggle)) {
    // The brake follows a hold, whatever the hold returned.
    if (send(&Binding::AxDown, {"Label50"})) send(&Binding::AxEmg, {"Label50"});
  } else {
    send(&Binding::AxEmgOff, {"Label50"});
  }
}

void Panel::stationToggle(int station) {
  const QString toggle = panel::stationToggle(station);
  const bool pressed = view_.isPressed(toggle);
  view_.setFill(stationBar(station), pressed ? kGreen : kBlack);
  view_.setCaption(toggle, pressed ? QStringLiteral("ＯＦＦ") : QStringLiteral("ＯＮ"));
}

void Panel::jogPressed(const QString& button) {
  if (!ready()) return;
  const bool minus = button == QLatin1String("Command7");
  const auto station = read("Label24");
  if (send(&Binding::AxFeedOp, {"Label24", Arg(QStringLiteral("Label27"), minus), "Label26", "Label53"}))
    jogStation_ = station;
}

void Panel::jogReleased() {
  // A feed that was started always gets its hold, even if the station field
  // has become unreadable or the ready flag has dropped meanwhile.
  const auto started = std::exchange(jogStation_, std::nullopt);
  if (!ready() && !started) return;
  const auto station = read("Label24");
  if (station) lib_.AxDown(*station);
  else if (started) lib_.AxDown(*started);
}

void Panel::readParameter() {
  int32_t high = 0;
  int32_t low = 0;
  int32_t status = Binding::kUnavailable;
  for (int attempt = 0; attempt < kParameterReadAttempts; ++attempt) {
    const auto station = read("Label24");
    const auto number = read("Label33");
    if (!station || !number) return;
    status = lib_.PrmGet(*station, *number, &high, &low);
    if (status != MV_ERR_EXCHANGE) break;
  }
  view_.setText(QStringLiteral("Label36"), QString::number(status == 0 ? low : 0));
}

void Panel::startWriter() {
  if (const auto start = read("Label25")) {
    writerPosition_ = *start;
    writerOn_ = true;
  }
}

void Panel::clearWriter() {
  writerOn_ = false;
  writerPosition_ = 0;
  send(&Binding::IpdtClr, {0, "Label150"});
}

// ---------------------------------------------------------------------------
// Monitor

void Panel::monitor(const char* station, const char* code, const char* field) {
  const auto st = read(station);
  const auto c = read(code);
  if (!st || !c) return;
  int32_t value = 0;
  if (lib_.MonGet(*st, *c, &value) == 0) view_.setText(QString::fromLatin1(field), QString::number(value));
}

void Panel::tick() {
  // The library stores one byte; the cleared 16-bit variable keeps it 0..255.
  int16_t alarm = 0;
  if (const auto st = read("Label24"); st && lib_.AlmGet(*st, reinterpret_cast<uint8_t*>(&alarm)) == 0)
    view_.setText(QStringLiteral("Label30"), QString::number(alarm));

  monitor("Label42", "Label37", "Label25");
  monitor("Label42", "Label38", "Label29");
  monitor("Label46", "Label37", "Label146");
  monitor("Label46", "Label38", "Label145");

  const auto st = read("Label24");
  const auto bit = read("Label32");
  int32_t value = 0;
  if (st && bit && lib_.StdtGet(*st, *bit, &value) == 0)
    view_.setText(QStringLiteral("Label31"), QString::number(value));

  int32_t count = 0;
  if (lib_.IpNumGet(&count) == 0) view_.setText(QStringLiteral("Label157"), QString::number(count));

  if (writerOn_ && writerPosition_ < kWriterEnd) {
    writerPosition_ = std::min(writerPosition_ + kWriterStep, kWriterEnd);
    positions_.fill(writerPosition_);
    lib_.IpdtSet(axisBits_.data(), positions_.data());
  }
}

// ---------------------------------------------------------------------------
// Keypad

void Panel::fieldDoubleClicked(const QString& field) {
  const Row* row = findRow(mainRows(), field);
  if (!row || !row->keypad) return;
  view_.setText(kKeypadTarget, QString::number(fieldNumber(field)));
  if (view_.keypadOpen()) {
    // Retarget only: the readout and the entry mode stay as they are.
    view_.openKeypad();
    return;
  }
  view_.openKeypad();
  entryMode_ = kNums;
  const int n = fieldNumber(QStringLiteral("Label") + view_.text(kKeypadTarget));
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
    text = (zero < 0 ? text : text.left(zero)) + key;
  } else if (index < 10) {
    text += key;
  } else if (const auto negated = negatedText(text)) {
    text = *negated;
  }  // the minus key leaves a text that is not a number as it is
  view_.setReadout(text);
  entryMode_ = kNums;
}

void Panel::clearKey() {
  view_.setReadout(QStringLiteral("0"));
  entryMode_ = QStringLiteral("C");
}

void Panel::cancelKey() { view_.closeKeypad(); }

void Panel::okKey() {
  const int n = fieldNumber(QStringLiteral("Label") + view_.text(kKeypadTarget));
  const QString field = QStringLiteral("Label%1").arg(n);
  const QString text = view_.readout();
  if (isSetupField(n)) writeField(field, text);
  if (!ready()) {
    view_.closeKeypad();
    return;
  }
  if (isOperationField(n)) writeField(field, text);
  view_.closeKeypad();
}

}  // namespace panel
