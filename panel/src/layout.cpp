/*
 * Builds the contents of both windows as lists of rows, and answers questions about control names
 * and field numbers. The main list is written out by hand, completed by a loop for the fifteen
 * stations, then sorted so that list order can serve as stacking order. Each list is built once,
 * on first request, and then shared read-only, so references and row pointers taken from it stay
 * good. The station name functions feed both the row loop and the set of setup fields, which keeps
 * the two in step. The field sets work on the number in a "LabelN" name, through fieldNumber.
 */
#include "layout.h"

#include <QSet>

#include <algorithm>
#include <initializer_list>

namespace panel {

namespace {

// Puts the fixed controls in first, appends three rows for each station, then sorts by layer.
// Names must stay unique within the list, because findRow stops at the first match. Returns by
// value; mainRows keeps the one lasting copy.
QList<Row> buildMainRows() {
  // A Row has no parent, so all places are in the same window coordinates: moving an area means
  // changing each of its rows and its frame lines too. The last member, where true, lets the
  // keypad open on the field, and the field's number must then also be in isSetupField or
  // isOperationField. DisplayField rows leave it false. The text of a field is its starting value,
  // held as a string.
  QList<Row> rows = {
    // Boxes and the frames of the axis, monitor, interpolation and positioning areas.
    {"Shape22", Kind::Box, 120, 120, 14895, 1455},
    {"Shape25", Kind::Box, 120, 7800, 14895, 1335},
    {"Shape26", Kind::Box, 120, 9240, 14895, 1695},
    {"Line1", Kind::Line, 120, 1680, 120, 5280},
    {"Line2", Kind::Line, 120, 5280, 7200, 5280},
    {"Line3", Kind::Line, 7200, 5280, 7200, 2880},
    {"Line4", Kind::Line, 15000, 2880, 7200, 2880},
    {"Line5", Kind::Line, 120, 1680, 15000, 1680},
    {"Line6", Kind::Line, 15000, 2880, 15000, 1680},
    {"Line7", Kind::Line, 15000, 7680, 120, 7680},
    {"Line8", Kind::Line, 120, 5400, 120, 7680},
    {"Line9", Kind::Line, 120, 5400, 7320, 5400},
    {"Line10", Kind::Line, 7320, 5400, 7320, 3000},
    {"Line11", Kind::Line, 15000, 3000, 7320, 3000},
    {"Line12", Kind::Line, 15000, 7680, 15000, 3000},
    // Shape1 lies under the ready switch and shows as a frame around it.
    {ctl::kReadyFrame, Kind::Indicator, 13620, 180, 1215, 630},
    {ctl::kServoLamp, Kind::Indicator, 4200, 195, 615, 75},
    {ctl::kEmergencyLamp, Kind::Indicator, 6120, 195, 615, 75},
    {ctl::kEncoderLamp, Kind::Indicator, 10200, 195, 615, 75},

    // Fields with their caption labels, area by area; then the buttons and
    // toggles, and the captions that stand beside them.
    {"Label93", Kind::Caption, 240, 240, 1575, 255, "ボード種別番号"},
    {ctl::kBoardType, Kind::ValueField, 1920, 240, 1215, 375, "1", Colour::Yellow, true},
    {"Label147", Kind::Caption, 240, 720, 735, 255, "軸番号"},
    {ctl::kCommandAxis, Kind::ValueField, 1560, 720, 1575, 375, "-1", Colour::Cyan, true},
    {"Label87", Kind::Caption, 6840, 1080, 1815, 255, "座標系選択コード"},
    {ctl::kCoordSelect, Kind::ValueField, 8640, 1080, 1695, 375, "3", Colour::Green, true},
    {"Label86", Kind::Caption, 10440, 1080, 1455, 255, "座標系設定値"},
    {ctl::kCoordValue, Kind::ValueField, 12000, 1080, 1695, 375, "0", Colour::Green, true},
    {"Label94", Kind::Caption, 240, 1800, 855, 255, "軸番号"},
    {ctl::kAxis, Kind::ValueField, 1800, 1800, 975, 375, "1", Colour::Cyan, true},
    {"Label91", Kind::Caption, 240, 2280, 1455, 255, "アラームコード"},
    {ctl::kAlarmCode, Kind::DisplayField, 1800, 2280, 975, 375, "0", Colour::Orange, false},
    {"Label106", Kind::Caption, 3000, 1920, 1815, 255, "ステータスデータ"},
    {ctl::kStatusData, Kind::DisplayField, 5760, 1800, 1455, 375, "0", Colour::Green, false},
    {"Label107", Kind::Caption, 3000, 2400, 2775, 255, "ステータスデータ選択コード"},
    {ctl::kStatusSelect, Kind::ValueField, 5760, 2280, 1455, 375, "0", Colour::Green, true},
    {"Label95", Kind::Caption, 240, 2760, 1095, 255, "目標位置"},
    {ctl::kTarget, Kind::ValueField, 1800, 2760, 1455, 375, "100000", Colour::Green, true},
    {"Label96", Kind::Caption, 240, 3360, 1215, 255, "早送り速度"},
    {ctl::kRapidSpeed, Kind::ValueField, 1800, 3240, 1455, 375, "10000", Colour::Green, true},
    {"Label97", Kind::Caption, 240, 3840, 1455, 255, "加減速モード"},
    {ctl::kAccDecMode, Kind::ValueField, 1800, 3720, 1455, 375, "0", Colour::Green, true},
    {"Label98", Kind::Caption, 240, 4320, 1575, 255, "速度制御モード"},
    {ctl::kSpeedControl, Kind::ValueField, 1800, 4200, 1455, 375, "0", Colour::Green, true},
    {"Label99", Kind::Caption, 240, 4800, 1215, 255, "ラッチ信号"},
    {ctl::kLatchSignal, Kind::ValueField, 1800, 4680, 1455, 375, "0", Colour::Green, true},
    {"Label104", Kind::Caption, 7440, 1920, 2175, 255, "モニタ選択コード（１）"},
    {ctl::kMonitorSelect1, Kind::ValueField, 9720, 1800, 1455, 375, "3", Colour::Green, true},
    {"Label103", Kind::Caption, 11160, 1920, 2175, 255, "モニタ選択コード（２）"},
    {ctl::kMonitorSelect2, Kind::ValueField, 13440, 1800, 1455, 375, "8", Colour::Green, true},
    {"Label156", Kind::Caption, 7440, 2400, 1455, 255, "モニタ１コード"},
    {ctl::kMonitorCode1, Kind::ValueField, 9240, 2400, 1215, 375, "3", Colour::Green, true},
    {"Label105", Kind::Caption, 10800, 2400, 1455, 255, "モニタ２コード"},
    {ctl::kMonitorCode2, Kind::ValueField, 12360, 2400, 1215, 375, "8", Colour::Green, true},
    {"Label81", Kind::Caption, 7560, 3120, 1215, 255, "軸番号（１）"},
    {ctl::kAxis1, Kind::ValueField, 9600, 3120, 1575, 375, "1", Colour::Cyan, true},
    {"Label89", Kind::Caption, 7560, 3600, 1695, 255, "位置現在値（１）"},
    {ctl::kPosition1, Kind::DisplayField, 9600, 3600, 1575, 375, "0", Colour::Green, false},
    {"Label88", Kind::Caption, 7440, 4080, 1695, 255, "速度現在値（１）"},
    {ctl::kSpeed1, Kind::DisplayField, 9600, 4080, 1575, 375, "0", Colour::Green, false},
    {"Label82", Kind::Caption, 7440, 4560, 1455, 255, "目標位置（１）"},
    {ctl::kTarget1, Kind::ValueField, 9600, 4560, 1575, 375, "100000", Colour::Green, true},
    {"Label83", Kind::Caption, 7440, 5040, 1695, 255, "早送り速度（１）"},
    {ctl::kRapidSpeed1, Kind::ValueField, 9600, 5040, 1575, 375, "10000", Colour::Green, true},
    {"Label84", Kind::Caption, 7440, 5520, 1815, 255, "加減速モード（１）"},
    {ctl::kAccDecMode1, Kind::ValueField, 9600, 5520, 1575, 375, "0", Colour::Green, true},
    {"Label85", Kind::Caption, 7440, 6000, 2055, 255, "速度制御モード（１）"},
    {ctl::kSpeedControl1, Kind::ValueField, 9600, 6000, 1575, 375, "0", Colour::Green, true},
    {"Label76", Kind::Caption, 11280, 3120, 1215, 255, "軸番号（２）"},
    {ctl::kAxis2, Kind::ValueField, 13320, 3120, 1575, 375, "2", Colour::Cyan, true},
    {"Label143", Kind::Caption, 11280, 3600, 1695, 255, "位置現在値（２）"},
    {ctl::kPosition2, Kind::DisplayField, 13320, 3600, 1575, 375, "0", Colour::Green, false},
    {"Label144", Kind::Caption, 11280, 4080, 1695, 255, "速度現在値（２）"},
    {ctl::kSpeed2, Kind::DisplayField, 13320, 4080, 1575, 375, "0", Colour::Green, false},
    {"Label77", Kind::Caption, 11280, 4560, 1455, 255, "目標位置（２）"},
    {ctl::kTarget2, Kind::ValueField, 13320, 4560, 1575, 375, "100000", Colour::Green, true},
    {"Label78", Kind::Caption, 11280, 5040, 1695, 255, "早送り速度（２）"},
    {ctl::kRapidSpeed2, Kind::ValueField, 13320, 5040, 1575, 375, "10000", Colour::Green, true},
    {"Label79", Kind::Caption, 11280, 5520, 1815, 255, "加減速モード（２）"},
    {ctl::kAccDecMode2, Kind::ValueField, 13320, 5520, 1575, 375, "0", Colour::Green, true},
    {"Label80", Kind::Caption, 11280, 6120, 2055, 255, "速度制御モード（２）"},
    {ctl::kSpeedControl2, Kind::ValueField, 13320, 6000, 1575, 375, "0", Colour::Green, true},
    {"Label149", Kind::Caption, 240, 5520, 2055, 255, "軸番号（ビット指定）"},
    {ctl::kAxisBits, Kind::ValueField, 2280, 5520, 1455, 375, "1", Colour::Cyan, true},
    {"Label167", Kind::Caption, 240, 5880, 1335, 495, "補間データ最大格納数"},
    {ctl::kMaxPoints, Kind::ValueField, 1680, 6000, 2055, 375, "100000", Colour::Cyan, true},
    {"Label164", Kind::Caption, 240, 6600, 1455, 255, "データ格納数"},
    {ctl::kStoredPoints, Kind::DisplayField, 1680, 6480, 2055, 375, "0", Colour::Cyan, false},
    {"Label69", Kind::Caption, 240, 7920, 1575, 375, "パラメータ番号"},
    {ctl::kParameterNumber, Kind::ValueField, 1920, 7920, 1095, 375, "0", Colour::Green, true},
    {"Label70", Kind::Caption, 3240, 7920, 1695, 495, "パラメータデータ（上位４バイト）"},
    {ctl::kParameterHigh, Kind::ValueField, 4920, 7920, 1695, 375, "0", Colour::Green, true},
    {"Label71", Kind::Caption, 6840, 7920, 1695, 495, "パラメータデータ（下位４バイト）"},
    {ctl::kParameterLow, Kind::ValueField, 8640, 7920, 1695, 375, "0", Colour::Green, true},
    {"Label72", Kind::Caption, 10680, 8040, 1095, 255, "パラメータ"},
    {ctl::kParameterShown, Kind::DisplayField, 12000, 7920, 1695, 375, "0", Colour::Green, false},
    {ctl::kCommCycle, Kind::ValueField, 11400, 9840, 1095, 375, "20", Colour::Green, true},
    {ctl::kInterruptConst, Kind::ValueField, 12720, 9840, 1455, 375, "0", Colour::Green, true},
    {ctl::kReadySwitch, Kind::Toggle, 13680, 240, 1095, 495, "運転準備"},
    {ctl::kServoToggle, Kind::Toggle, 4200, 360, 615, 495, "ＯＦＦ"},
    {ctl::kEmergencyToggle, Kind::Toggle, 6120, 360, 615, 495, "ＯＦＦ"},
    {ctl::kEncoderToggle, Kind::Toggle, 10200, 360, 615, 495, "ＯＦＦ"},
    {ctl::kAlarmClear, Kind::Button, 12600, 240, 975, 495, "クリア"},
    {ctl::kAbsInit, Kind::Button, 4080, 960, 975, 495, "初期化"},
    {ctl::kHold, Kind::Button, 5760, 960, 975, 495, "停止"},
    {ctl::kSetCoordinates, Kind::Button, 13800, 960, 975, 495, "座標設定"},
    {ctl::kHomingStart, Kind::Button, 5760, 2760, 975, 495, "開始"},
    {ctl::kPositioningStart, Kind::Button, 5760, 3360, 975, 495, "開始"},
    {ctl::kExternalStart, Kind::Button, 5760, 3960, 975, 495, "開始"},
    {ctl::kJogPlus, Kind::JogButton, 5040, 4680, 975, 495, "＋"},
    {ctl::kJogMinus, Kind::JogButton, 6120, 4680, 975, 495, "－"},
    {ctl::kMonitorCodesSet, Kind::Button, 13800, 2280, 975, 495, "セット"},
    {ctl::kDeposit1Set, Kind::Button, 10200, 6480, 975, 495, "セット"},
    {ctl::kDeposit2Set, Kind::Button, 13920, 6480, 975, 495, "セット"},
    {ctl::kDepositsClear, Kind::Button, 10200, 7080, 975, 495, "クリア"},
    {ctl::kSynchronizedStart, Kind::Button, 13920, 7080, 975, 495, "開始"},
    {ctl::kMaxPointsSet, Kind::Button, 3840, 5880, 975, 495, "セット"},
    {ctl::kWriterStart, Kind::Button, 6360, 5880, 975, 495, "書込み"},
    {ctl::kPointsClear, Kind::Button, 6360, 6480, 975, 495, "クリア"},
    {ctl::kInterpolationStart1, Kind::Button, 3840, 7080, 975, 495, "開始1"},
    {ctl::kInterpolationStart2, Kind::Button, 5040, 7080, 975, 495, "開始2"},
    {ctl::kInterpolationStop, Kind::Button, 6360, 7080, 975, 495, "停止"},
    {ctl::kParameterRead, Kind::Button, 1560, 8520, 975, 495, "読込み"},
    {ctl::kParameterWrite, Kind::Button, 4080, 8520, 975, 495, "書込み"},
    {ctl::kNonVolatileWrite, Kind::Button, 10800, 8520, 975, 495, "書込み"},
    {ctl::kConfig, Kind::Button, 13920, 8520, 975, 495, "ＣＯＮＦＩＧ"},
    {"Label90", Kind::Caption, 3360, 480, 735, 255, "サーボ"},
    {"Label61", Kind::Caption, 4920, 435, 1095, 375, "非常停止"},
    {"Label63", Kind::Caption, 9000, 435, 1095, 255, "エンコーダ"},
    {"Label92", Kind::Caption, 11040, 360, 1455, 255, "アラームコード"},
    {"Label142", Kind::Caption, 3360, 1080, 615, 255, "ABS"},
    {"Label108", Kind::Caption, 5160, 1080, 495, 255, "減速"},
    {"Label100", Kind::Caption, 3600, 3000, 1095, 255, "原点復帰"},
    {"Label101", Kind::Caption, 3480, 3480, 2175, 375, "早送り位置決め運転"},
    {"Label102", Kind::Caption, 3480, 4080, 2055, 375, "外部位置決め運転"},
    {"Label73", Kind::Caption, 3600, 4680, 975, 375, "JOG運転"},
    {"Label74", Kind::Caption, 7560, 6600, 2415, 375, "位置決め運転データ１"},
    {"Label152", Kind::Caption, 11400, 6600, 2415, 375, "位置決め運転データ２"},
    {"Label148", Kind::Caption, 7560, 7200, 2175, 375, "位置決め運転データ"},
    {"Label75", Kind::Caption, 11400, 7200, 2055, 375, "位置決め同期運転"},
    {"Label169", Kind::Caption, 4920, 5880, 1455, 495, "補間送り運転データ"},
    {"Label158", Kind::Caption, 4920, 6480, 1455, 495, "補間送り運転データ"},
    {"Label159", Kind::Caption, 1680, 7200, 1935, 255, "補間送り同期運転"},
    {"Label64", Kind::Caption, 360, 8520, 1095, 495, "パラメータメモリ"},
    {"Label65", Kind::Caption, 2880, 8520, 1095, 495, "パラメータメモリ"},
    {"Label67", Kind::Caption, 8760, 8520, 1815, 495, "不揮発パラメータメモリ"},
    {"Label68", Kind::Caption, 12120, 8520, 1695, 375, "機器セットアップ"},

    {"Label109", Kind::Caption, 240, 9360, 13935, 255,
     "１局    ２局    ３局     ４局    ５局    ６局    ７局    ８局    ９局    １０ 局 １１局  １２局  １３局  １４局  １５局        通信周期    割り込み定数"},
    {ctl::kKeypadTarget, Kind::Hidden, 0, 0, 0, 0, "INO59"},
    {ctl::kReadyFlag, Kind::Hidden, 0, 0, 0, 0, "0"},
  };
  // The bounds matter to the names: station 16 would get the code field name Label139, which is
  // already the communication cycle field. The column headings are a single caption, Label109,
  // spaced by hand, so a change in the number or pitch of the columns needs that text adjusted as
  // well.
  for (int s = 1; s <= 15; ++s) {
    // Columns are 720 twips apart and 615 wide, leaving 105 twips, or 7 pixels, between them.
    // Station 1 starts at 240 and station 15 at 240 + 720 * 14 = 10320, ending at 10935, short of
    // the communication cycle field at 11400.
    const int left = 240 + 720 * (s - 1);
    // The bar is an Indicator, so the sort below moves it ahead of all captions, fields and
    // buttons although it is appended after them.
    rows.push_back({stationBar(s), Kind::Indicator, left, 9720, 615, 75});
    // Sets only the text at start; a Row has no member for whether a toggle is pressed.
    rows.push_back({stationToggle(s), Kind::Toggle, left, 9885, 615, 495, "ＯＮ"});
    // Station 1 alone starts with a code other than 0. These fields open the keypad, and
    // isSetupField takes their numbers from the same stationCodeField, so a renamed field stays
    // accepted there.
    rows.push_back({stationCodeField(s), Kind::ValueField, left, 10440, 615, 375, s == 1 ? "65" : "0",
                    Colour::Green, true});
  }
  // Decorations first: widgets made later lie on top of them.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    // Two layers only: boxes, lines and indicators are 0, everything else is 1. Indicators belong
    // below because Shape1 is larger than the ready switch, by 60 twips (4 pixels) on the left,
    // right and top; made after the switch, it would cover it.
    auto layer = [](Kind k) { return k == Kind::Box || k == Kind::Line || k == Kind::Indicator ? 0 : 1; };
    // Rows of the same layer compare as equal, and the stable sort then leaves them in the order
    // written above. Comparing the kinds themselves would regroup captions, fields and buttons.
    return layer(a.kind) < layer(b.kind);
  });
  return rows;
}

// Needs no sort: the rows are one entry and buttons, and none of their rectangles overlap, so
// their order does not affect what is visible. The number in a key's name is not always what it
// types, since "Number10" is the minus.
QList<Row> buildKeypadRows() {
  return {
    {ctl::kReadout, Kind::Entry, 240, 120, 2535, 375, "0"},
    {"Number7", Kind::Button, 240, 615, 480, 480, "7"},
    {"Number8", Kind::Button, 840, 600, 480, 480, "8"},
    {"Number9", Kind::Button, 1440, 615, 480, 480, "9"},
    {"Number4", Kind::Button, 240, 1215, 480, 480, "4"},
    {"Number5", Kind::Button, 840, 1215, 480, 480, "5"},
    {"Number6", Kind::Button, 1440, 1215, 480, 480, "6"},
    {"Number1", Kind::Button, 240, 1815, 480, 480, "1"},
    {"Number2", Kind::Button, 840, 1815, 480, 480, "2"},
    {"Number3", Kind::Button, 1440, 1815, 480, 480, "3"},
    {"Number0", Kind::Button, 240, 2415, 480, 480, "0"},
    {"Number10", Kind::Button, 840, 2400, 480, 480, "-"},
    {ctl::kClearKey, Kind::Button, 2040, 615, 960, 600, "クリア"},
    {ctl::kCancelKey, Kind::Button, 2040, 1440, 975, 615, "取り消し"},
    {ctl::kOkKey, Kind::Button, 2040, 2295, 960, 600, "ＯＫ"},
  };
}

}  // namespace

// In pixels 1008 by 737, at 15 twips each. The outer boxes end at 15015 across and 10935 down, so
// a row placed beyond them has little room before the edge of the client area.
WindowFrame mainWindowFrame() { return {QStringLiteral("QB4810動作サンプルモジュール"), 15120, 11055}; }
// In pixels 202 by 203. The widest key, which cancels, ends at 2040 + 975 = 3015, one pixel short
// of the right edge.
WindowFrame keypadWindowFrame() { return {QStringLiteral("１０ＫＥＹＰＡＤ"), 3030, 3045}; }

// The list is built at the first call and lives until the program ends, so callers may keep the
// reference and pointers into it. Being const, it describes the window as it starts; later changes
// to a control are not recorded here.
const QList<Row>& mainRows() {
  static const QList<Row> rows = buildMainRows();
  return rows;
}

// Kept in the same way as the main list, but separate from it, because the windows reuse a name:
// "Command1" is the cancel key here and the coordinate setting button in the main window.
const QList<Row>& keypadRows() {
  static const QList<Row> rows = buildKeypadRows();
  return rows;
}

// Scans from the front for an exact, case-sensitive name and returns null if there is none. The
// pointer leads into the caller's list, so that list must outlive it and stay unchanged; a
// temporary list would leave it dangling. The caller must also pick the right window's list, as
// "Command1" exists in both.
const Row* findRow(const QList<Row>& rows, const QString& name) {
  auto it = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.name == name; });
  return it == rows.end() ? nullptr : &*it;
}

// Stations 1 to 15 give Check7 to Check21. The range is not checked: 0 would give Check6, the
// encoder toggle.
QString stationToggle(int s) { return QStringLiteral("Check%1").arg(s + 6); }
// Same offset as the toggle, giving Shape7 to Shape21; 0 would name the encoder lamp, Shape6.
QString stationBar(int s) { return QStringLiteral("Shape%1").arg(s + 6); }
QString stationCodeField(int s) {
  // Station 1 stands outside the series because the formula would give it Label109, the caption
  // with the column headings. From station 2 on the numbers are odd: 107 + 4 = 111, up to 107 + 30
  // = 137 for station 15.
  return s == 1 ? QStringLiteral("Label170") : QStringLiteral("Label%1").arg(107 + 2 * s);
}

// For example "Label41" gives 41, while "Check1" and a bare "Label" give 0. Since 0 means "not a
// field", no field may be named Label0.
int fieldNumber(const QString& name) {
  if (!name.startsWith(QLatin1String("Label"))) return 0;
  bool ok = false;
  // Skips the five letters of "Label". The whole remainder has to be a number; with trailing
  // letters the conversion fails and ok becomes false.
  const int n = name.mid(5).toInt(&ok);
  return ok ? n : 0;
}

namespace {

// Pass only "LabelN" names. Any other would put 0 into the set, and the set would then accept
// every control that fieldNumber does not recognise as a field.
QSet<int> numbers(std::initializer_list<const char*> names) {
  QSet<int> out;
  for (const char* name : names) out.insert(fieldNumber(QString::fromLatin1(name)));
  return out;
}

}  // namespace

bool isSetupField(int n) {
  // Filled once by a lambda called on the spot, since the station fields come from a loop and
  // cannot stand in a plain list. Later calls are only a lookup.
  static const QSet<int> fields = [] {
    QSet<int> f = numbers({ctl::kBoardType, ctl::kCommCycle, ctl::kInterruptConst});
    // Adds 170 for station 1, then 111, 113 and so on up to 137.
    for (int s = 1; s <= 15; ++s) f.insert(fieldNumber(stationCodeField(s)));
    return f;
  }();
  return fields.contains(n);
}

// Not the complement of isSetupField: the communication cycle and interrupt constant fields are in
// both sets, so a true result here does not rule out a true result there. The board type and
// station code fields are in the setup set alone.
bool isOperationField(int n) {
  using namespace ctl;
  // A new main window field that opens the keypad has to be added here or to the setup set by
  // hand; nothing derives these sets from the rows' keypad member. Display fields such as the
  // alarm code are left out, and so give false.
  static const QSet<int> fields = numbers({
      kCommandAxis, kCoordSelect, kCoordValue,
      kAxis, kStatusSelect, kTarget, kRapidSpeed, kAccDecMode, kSpeedControl, kLatchSignal,
      kMonitorSelect1, kMonitorSelect2, kMonitorCode1, kMonitorCode2,
      kAxis1, kTarget1, kRapidSpeed1, kAccDecMode1, kSpeedControl1,
      kAxis2, kTarget2, kRapidSpeed2, kAccDecMode2, kSpeedControl2,
      kAxisBits, kMaxPoints, kParameterNumber, kParameterHigh, kParameterLow,
      kCommCycle, kInterruptConst});
  return fields.contains(n);
}

}  // namespace panel
