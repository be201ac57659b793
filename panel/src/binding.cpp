/*
 * Forwards board calls to entry points found at run time in a shared library. A wrapper method
 * passes its arguments to call, which asks resolve for the address, and the first such request
 * also loads the library. The outcomes of loading and lookup, failures included, are kept in
 * members, so later calls repeat neither. A status that came from the library goes to the result
 * callback before the caller gets it, while a failure to reach the library goes out as text
 * through the report callback. That text is sent once, so the report callback has to be set before
 * the first call.
 */
#include "binding.h"

#include <mvctrl00_reason.h>

#include <QCoreApplication>
#include <QDir>

namespace panel {

std::string Binding::defaultFile() { return "mvctrl00"; }

Binding::Binding(std::string file) : file_(std::move(file)) {
  // The hint has to be in place before load: with it, a symbol that cannot be bound makes the load
  // fail instead of surfacing in the middle of a board call.
  library_.setLoadHints(QLibrary::ResolveAllSymbolsHint);
}

Binding::~Binding() {
  // QLibrary does not unload in its own destructor, so it is done by hand. The addresses kept in
  // the entries are dead from here on.
  if (library_.isLoaded()) library_.unload();
}

void Binding::tell(const std::string& message) {
  // Without a callback the message is dropped; calling an empty std::function would throw.
  if (report_) report_(message);
}

bool Binding::load() {
  const QString file = QString::fromStdString(file_);
  // A bare name is looked for beside the program first, as the Windows search
  // does: the loader's own search runs on behalf of the Qt library that calls
  // it, whose run path does not lead here.
  // A bare name loads the library's ABI version (libmvctrl00.so.6): the
  // runtime package has no unversioned link. Windows ignores the version.
  const bool bare = !file.contains(u'/') && !file.contains(u'\\');
  // applicationDirPath needs an application object, so without one the platform's search is the
  // first attempt.
  if (bare && QCoreApplication::instance()) {
    library_.setFileNameAndVersion(
        QDir(QCoreApplication::applicationDirPath()).filePath(file), MVCTRL00_SOVERSION);
    // A failure here is not final: the same object gets a new name below and tries again, so
    // errorString later describes the last attempt, not this one.
    if (library_.load()) return true;
  }
  if (bare)
    library_.setFileNameAndVersion(file, MVCTRL00_SOVERSION);
  else
    library_.setFileName(file);
  return library_.load();
}

QFunctionPointer Binding::resolve(Entry& entry) {
  if (!loadTried_) {
    // One attempt for the life of the panel: a missing file would otherwise be
    // searched for on every monitor tick.
    loadTried_ = true;
    if (!load())
      tell("ライブラリ " + file_ + " を読み込めません。すべての操作は失敗します。 / The library " + file_ +
           " cannot be loaded; every operation fails. (" + library_.errorString().toStdString() + ")");
  }
  // After a failed load each call ends here, with no second message and with the entry still not
  // looked up.
  if (!library_.isLoaded()) return nullptr;
  // looked is separate from address because null is a possible outcome: a missing function has
  // looked set and address null, so the next call skips both the lookup and the message.
  if (!entry.looked) {
    entry.looked = true;
    entry.address = library_.resolve(entry.name);
    // The function is named once: the English half says "this function".
    if (!entry.address)
      tell("ライブラリ " + file_ + " に関数 " + entry.name + " がありません。この操作は失敗します。 / The library " +
           file_ + " lacks this function; this operation fails.");
  }
  return entry.address;
}

// Fn is the pointer type taken from the library's header, Args are deduced from what the wrapper
// passes. The cast holds only if the loaded library matches that header; nothing checks this at
// run time.
template <typename Fn, typename... Args>
int32_t Binding::call(Entry& entry, Args... args) {
  const QFunctionPointer address = resolve(entry);
  // The caller cannot tell this status from an exchange failure returned by the library itself.
  if (!address) return kUnavailable;
  const int32_t status = reinterpret_cast<Fn>(address)(args...);
  // The callback runs before the caller sees the status, so an explanation the caller adds comes
  // after the plain result.
  if (result_) result_(entry.name, status);
  return status;
}

// Each signature comes from the library's own header, so a change there cannot
// go unnoticed here.
#define PANEL_CALL(name, ...) return call<decltype(&::name)>(name##_, __VA_ARGS__)

// Here the macro becomes call<decltype(&::InitDll)>(InitDll_, boardType). The leading :: picks the
// library's declaration rather than the method of the same name, and InitDll_ is the Entry that
// keeps the address. A new wrapper therefore needs its own PANEL_ENTRY in the header.
int32_t Binding::InitDll(int32_t boardType) { PANEL_CALL(InitDll, boardType); }
int32_t Binding::BdOpen(int32_t boardNo, int32_t commCycle, int32_t interruptConst,
                        int32_t* stationCodes) {
  PANEL_CALL(BdOpen, boardNo, commCycle, interruptConst, stationCodes);
}
int32_t Binding::BdClose(int32_t boardNo) { PANEL_CALL(BdClose, boardNo); }
int32_t Binding::AlmGet(int32_t station, uint8_t* alarmCode) { PANEL_CALL(AlmGet, station, alarmCode); }
int32_t Binding::MonGet(int32_t station, int32_t code, int32_t* value) {
  PANEL_CALL(MonGet, station, code, value);
}
int32_t Binding::StdtGet(int32_t station, int32_t bit, int32_t* value) {
  PANEL_CALL(StdtGet, station, bit, value);
}
int32_t Binding::IpNumGet(int32_t* count) { PANEL_CALL(IpNumGet, count); }
// The arrays run in parallel: Panel passes one element per station in each, with the same index
// for the same station.
int32_t Binding::IpdtSet(const int32_t* axisBits, const int32_t* positions) {
  PANEL_CALL(IpdtSet, axisBits, positions);
}
int32_t Binding::SvOn(int32_t station) { PANEL_CALL(SvOn, station); }
int32_t Binding::SvOff(int32_t station) { PANEL_CALL(SvOff, station); }
int32_t Binding::AxEmg(int32_t station) { PANEL_CALL(AxEmg, station); }
int32_t Binding::AxEmgOff(int32_t station) { PANEL_CALL(AxEmgOff, station); }
int32_t Binding::EncdrOn(int32_t station) { PANEL_CALL(EncdrOn, station); }
int32_t Binding::EncdrOff(int32_t station) { PANEL_CALL(EncdrOff, station); }
int32_t Binding::AlmClr(int32_t station) { PANEL_CALL(AlmClr, station); }
int32_t Binding::AbsIni(int32_t station) { PANEL_CALL(AbsIni, station); }
int32_t Binding::AxDown(int32_t station) { PANEL_CALL(AxDown, station); }
int32_t Binding::PosiPut(int32_t station, int32_t coordSelect, int32_t coordValue) {
  PANEL_CALL(PosiPut, station, coordSelect, coordValue);
}
int32_t Binding::McodePut(int32_t station, int32_t monitorCode1, int32_t monitorCode2) {
  PANEL_CALL(McodePut, station, monitorCode1, monitorCode2);
}
int32_t Binding::AxHomeOp(int32_t station, int32_t speed, int32_t accDecMode,
                          int32_t speedControlMode, int32_t latchSignal) {
  PANEL_CALL(AxHomeOp, station, speed, accDecMode, speedControlMode, latchSignal);
}
int32_t Binding::AxNcOp(int32_t station, int32_t targetPosition, int32_t speed, int32_t accDecMode,
                        int32_t speedControlMode) {
  PANEL_CALL(AxNcOp, station, targetPosition, speed, accDecMode, speedControlMode);
}
int32_t Binding::AxNcExOp(int32_t station, int32_t targetPosition, int32_t speed,
                          int32_t accDecMode, int32_t speedControlMode, int32_t latchSignal) {
  PANEL_CALL(AxNcExOp, station, targetPosition, speed, accDecMode, speedControlMode, latchSignal);
}
int32_t Binding::AxFeedOp(int32_t station, int32_t speed, int32_t accDecMode,
                          int32_t speedControlMode) {
  PANEL_CALL(AxFeedOp, station, speed, accDecMode, speedControlMode);
}
int32_t Binding::Config(int32_t station) { PANEL_CALL(Config, station); }
int32_t Binding::PrmGet(int32_t station, int32_t number, int32_t* valueHigh, int32_t* valueLow) {
  PANEL_CALL(PrmGet, station, number, valueHigh, valueLow);
}
int32_t Binding::PrmPut(int32_t station, int32_t number, int32_t valueHigh, int32_t valueLow) {
  PANEL_CALL(PrmPut, station, number, valueHigh, valueLow);
}
int32_t Binding::PprmPut(int32_t station, int32_t number, int32_t valueHigh, int32_t valueLow) {
  PANEL_CALL(PprmPut, station, number, valueHigh, valueLow);
}
int32_t Binding::AxdtStOp(int32_t station, int32_t targetPosition, int32_t speed,
                          int32_t accDecMode, int32_t speedControlMode) {
  PANEL_CALL(AxdtStOp, station, targetPosition, speed, accDecMode, speedControlMode);
}
int32_t Binding::AxdtClr(int32_t driverArg, int32_t axisMask) { PANEL_CALL(AxdtClr, driverArg, axisMask); }
int32_t Binding::LkStart(int32_t driverArg, int32_t axisMask) { PANEL_CALL(LkStart, driverArg, axisMask); }
int32_t Binding::IpdtClr(int32_t driverArg, int32_t axisMask) { PANEL_CALL(IpdtClr, driverArg, axisMask); }
int32_t Binding::IpStrt(int32_t driverArg, int32_t axisMask) { PANEL_CALL(IpStrt, driverArg, axisMask); }
int32_t Binding::IpStrtRp(int32_t driverArg, int32_t axisMask) { PANEL_CALL(IpStrtRp, driverArg, axisMask); }
int32_t Binding::IpStop(int32_t driverArg, int32_t axisMask) { PANEL_CALL(IpStop, driverArg, axisMask); }
int32_t Binding::IpNumMax(int32_t maxPoints) { PANEL_CALL(IpNumMax, maxPoints); }

// Does its own lookup instead of using resolve: it neither starts a load nor reports a missing
// function, and its return value does not reach result_. Before the first board call it therefore
// gives an empty string.
std::string Binding::reasonText() {
  if (!library_.isLoaded()) return {};
  if (!MvReasonText_.looked) {
    MvReasonText_.looked = true;
    MvReasonText_.address = library_.resolve(MvReasonText_.name);
  }
  if (!MvReasonText_.address) return {};
  char text[512];
  const int32_t n = reinterpret_cast<decltype(&::MvReasonText)>(MvReasonText_.address)(text, sizeof text);
  // n only tells whether there is a text. Its end is the first NUL byte, so the library has to
  // terminate what it writes within the 512 bytes.
  return n > 0 ? std::string(text) : std::string();
}

#undef PANEL_CALL

}  // namespace panel
