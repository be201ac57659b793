// The panel's only way to the board library: loaded by file name at the first
// call of any entry point, each entry point looked up at its own first call.
#pragma once

#include <mvctrl00.h>

#include <QLibrary>
#include <cstdint>
#include <functional>
#include <string>

namespace panel {

class Binding {
 public:
  // Status of a call that could not reach the library: it counts as a failed exchange.
  static constexpr int32_t kUnavailable = MV_ERR_EXCHANGE;

  // The library's base name; the platform's prefix and suffix are added when it
  // is loaded ("libmvctrl00.so", "mvctrl00.dll").
  static std::string defaultFile();

  // file: a bare name is looked for beside the program first, then through the
  // platform's ordinary search; a path is loaded as is (tests load a stand-in).
  explicit Binding(std::string file = defaultFile());
  ~Binding();
  Binding(const Binding&) = delete;
  Binding& operator=(const Binding&) = delete;

  // Called once when the library cannot be loaded, and once per missing entry point.
  void setReport(std::function<void(const std::string&)> report) { report_ = std::move(report); }
  // Called with the status of every call that reached the library. A call that
  // could not reach it is not passed on: the report above has said why.
  using Result = std::function<void(const char* function, int32_t status)>;
  void setResult(Result result) { result_ = std::move(result); }

  bool loaded() const { return library_.isLoaded(); }
  const std::string& file() const { return file_; }

  int32_t InitDll(int32_t boardType);
  int32_t BdOpen(int32_t boardNo, int32_t commCycle, int32_t interruptConst, int32_t* stationCodes);
  int32_t BdClose(int32_t boardNo);
  int32_t AlmGet(int32_t station, uint8_t* alarmCode);
  int32_t MonGet(int32_t station, int32_t code, int32_t* value);
  int32_t StdtGet(int32_t station, int32_t bit, int32_t* value);
  int32_t IpNumGet(int32_t* count);
  int32_t IpdtSet(const int32_t* axisBits, const int32_t* positions);
  int32_t SvOn(int32_t station);
  int32_t SvOff(int32_t station);
  int32_t AxEmg(int32_t station);
  int32_t AxEmgOff(int32_t station);
  int32_t EncdrOn(int32_t station);
  int32_t EncdrOff(int32_t station);
  int32_t AlmClr(int32_t station);
  int32_t AbsIni(int32_t station);
  int32_t AxDown(int32_t station);
  int32_t PosiPut(int32_t station, int32_t coordSelect, int32_t coordValue);
  int32_t McodePut(int32_t station, int32_t monitorCode1, int32_t monitorCode2);
  int32_t AxHomeOp(int32_t station, int32_t speed, int32_t accDecMode, int32_t speedControlMode,
                   int32_t latchSignal);
  int32_t AxNcOp(int32_t station, int32_t targetPosition, int32_t speed, int32_t accDecMode,
                 int32_t speedControlMode);
  int32_t AxNcExOp(int32_t station, int32_t targetPosition, int32_t speed, int32_t accDecMode,
                   int32_t speedControlMode, int32_t latchSignal);
  int32_t AxFeedOp(int32_t station, int32_t speed, int32_t accDecMode, int32_t speedControlMode);
  int32_t Config(int32_t station);
  int32_t PrmGet(int32_t station, int32_t number, int32_t* valueHigh, int32_t* valueLow);
  int32_t PrmPut(int32_t station, int32_t number, int32_t valueHigh, int32_t valueLow);
  int32_t PprmPut(int32_t station, int32_t number, int32_t valueHigh, int32_t valueLow);
  int32_t AxdtStOp(int32_t station, int32_t targetPosition, int32_t speed, int32_t accDecMode,
                   int32_t speedControlMode);
  int32_t AxdtClr(int32_t driverArg, int32_t axisMask);
  int32_t LkStart(int32_t driverArg, int32_t axisMask);
  int32_t IpdtClr(int32_t driverArg, int32_t axisMask);
  int32_t IpStrt(int32_t driverArg, int32_t axisMask);
  int32_t IpStrtRp(int32_t driverArg, int32_t axisMask);
  int32_t IpStop(int32_t driverArg, int32_t axisMask);
  int32_t IpNumMax(int32_t maxPoints);
  // Why the board's device last failed (MvReasonText), in UTF-8; "" when the
  // library gives none or is of a version without MvReasonText, which is
  // not reported as missing.
  std::string reasonText();

 private:
  struct Entry {
    const char* name;
    QFunctionPointer address = nullptr;
    bool looked = false;
  };

  bool load();
  QFunctionPointer resolve(Entry& entry);
  template <typename Fn, typename... Args>
  int32_t call(Entry& entry, Args... args);
  void tell(const std::string& message);

  std::string file_;
  QLibrary library_;
  bool loadTried_ = false;
  std::function<void(const std::string&)> report_;
  Result result_;

#define PANEL_ENTRY(name) Entry name##_{#name};
  PANEL_ENTRY(InitDll) PANEL_ENTRY(BdOpen) PANEL_ENTRY(BdClose) PANEL_ENTRY(AlmGet)
  PANEL_ENTRY(MonGet) PANEL_ENTRY(StdtGet) PANEL_ENTRY(IpNumGet) PANEL_ENTRY(IpdtSet)
  PANEL_ENTRY(SvOn) PANEL_ENTRY(SvOff) PANEL_ENTRY(AxEmg) PANEL_ENTRY(AxEmgOff)
  PANEL_ENTRY(EncdrOn) PANEL_ENTRY(EncdrOff) PANEL_ENTRY(AlmClr) PANEL_ENTRY(AbsIni)
  PANEL_ENTRY(AxDown) PANEL_ENTRY(PosiPut) PANEL_ENTRY(McodePut) PANEL_ENTRY(AxHomeOp)
  PANEL_ENTRY(AxNcOp) PANEL_ENTRY(AxNcExOp) PANEL_ENTRY(AxFeedOp) PANEL_ENTRY(Config)
  PANEL_ENTRY(PrmGet) PANEL_ENTRY(PrmPut) PANEL_ENTRY(PprmPut) PANEL_ENTRY(AxdtStOp)
  PANEL_ENTRY(AxdtClr) PANEL_ENTRY(LkStart) PANEL_ENTRY(IpdtClr) PANEL_ENTRY(IpStrt)
  PANEL_ENTRY(IpStrtRp) PANEL_ENTRY(IpStop) PANEL_ENTRY(IpNumMax) PANEL_ENTRY(MvReasonText)
#undef PANEL_ENTRY
};

}  // namespace panel
