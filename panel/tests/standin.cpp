// A recording stand-in for the board library: the panel's 35 entry points under
// their own names, each recording its call ("AxNcOp(1,100000,10000,0,0)") and
// answering with a scripted status and out-values. Tests reach the log and the
// script through the Standin* exports of the same loaded copy. MvReasonText
// gives what StandinReason set.
#include <mvctrl00.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <string>

// C linkage keeps each name unmangled for dlsym, and default visibility exports it even from a
// build that hides symbols.
#define STANDIN_API extern "C" __attribute__((visibility("default")))

namespace {

// The zero defaults make an unscripted call succeed with zero out-values.
struct Answer {
  int32_t status = 0;
  int32_t out1 = 0;
  int32_t out2 = 0;
};

// One line per call in call order, each ended by a newline, which is what Standin::calls splits
// on.
std::string g_log;
std::string g_reason;  // what MvReasonText gives
std::map<std::string, std::deque<Answer>> g_once;  // used first, one per call
std::map<std::string, Answer> g_always;

// Takes the next queued answer, then the standing one, then the zero default. With AlmClr scripted
// once as -8, the first call gives -8 and the second 0. A used-up queue stays in the map, hence
// the test for empty.
Answer answer(const std::string& name) {
  auto it = g_once.find(name);
  if (it != g_once.end() && !it->second.empty()) {
    const Answer a = it->second.front();
    it->second.pop_front();
    return a;
  }
  auto d = g_always.find(name);
  return d == g_always.end() ? Answer{} : d->second;
}

// Reads exactly 15 entries, so the caller's array must hold at least that many.
std::string table(const int32_t* t) {
  std::string s = "[";
  for (int i = 0; i < 15; ++i) s += (i ? "," : "") + std::to_string(t[i]);
  return s + "]";
}

// Writes the log line before choosing the answer, so a call scripted to fail is logged like one
// that succeeds.
template <typename... A>
Answer record(const char* name, const A&... args) {
  std::string line = std::string(name) + "(";
  bool first = true;
  // With no arguments the fold below expands to nothing and add goes unused, as for IpNumGet,
  // which is logged as "IpNumGet()".
  [[maybe_unused]] auto add = [&](const std::string& s) {
    line += (first ? "" : ",") + s;
    first = false;
  };
  (add(args), ...);
  g_log += line + ")\n";
  return answer(name);
}

std::string v(int32_t x) { return std::to_string(x); }

}  // namespace

// Drops the scripts and the reason along with the log, so a test has to script its answers after a
// reset.
STANDIN_API void StandinReset() {
  g_log.clear();
  g_reason.clear();
  g_once.clear();
  g_always.clear();
}

// The pointer leads into g_log itself: the next recorded call or a reset can invalidate it, so a
// caller must copy the text first.
STANDIN_API const char* StandinLog() { return g_log.c_str(); }

// times > 0: the next `times` calls of name answer so; times == 0: every call after those.
STANDIN_API void StandinScript(const char* name, int32_t status, int32_t out1, int32_t out2, int32_t times) {
  const Answer a{status, out1, out2};
  // Replaces an earlier standing answer but leaves the queue alone, so queued answers still go
  // first.
  if (times == 0) g_always[name] = a;
  // Appends, so successive scripts for one name play in the order given. With times 0 the loop
  // does not run.
  for (int32_t i = 0; i < times; ++i) g_once[name].push_back(a);
}

STANDIN_API void StandinReason(const char* reason) { g_reason = reason; }

// The stringized name serves as both log text and script key, so these always agree with the
// exported function.
#define ONE(name) \
  int32_t MV_CALL name(int32_t a) { return record(#name, v(a)).status; }
#define TWO(name) \
  int32_t MV_CALL name(int32_t a, int32_t b) { return record(#name, v(a), v(b)).status; }

extern "C" {

ONE(InitDll)
ONE(BdClose)
#ifndef STANDIN_WITHOUT_SVON  // a copy without it shows how a missing entry point is met
ONE(SvOn)
#endif
ONE(SvOff)
ONE(AxEmg)
ONE(AxEmgOff)
ONE(EncdrOn)
ONE(EncdrOff)
ONE(AlmClr)
ONE(AbsIni)
ONE(AxDown)
ONE(Config)
ONE(IpNumMax)
TWO(AxdtClr)
TWO(LkStart)
TWO(IpdtClr)
TWO(IpStrt)
TWO(IpStrtRp)
TWO(IpStop)

#ifndef STANDIN_WITHOUT_SVON  // the older copy also lacks the reason
int32_t MV_CALL MvReasonText(char* text, int32_t size) {
  // A size of zero or less writes nothing, yet the length is still returned.
  if (size > 0) {
    // One byte is kept for the terminator: with size 4, "abcdef" is stored as "abc" and 6 is
    // returned.
    const std::size_t n = std::min(g_reason.size(), static_cast<std::size_t>(size) - 1);
    g_reason.copy(text, n);
    text[n] = '\0';
  }
  // The full length, not the copied one, so a caller can tell that its buffer was too small.
  return static_cast<int32_t>(g_reason.size());
}
#endif

// The station codes are logged as one bracketed table, so the array behind codes must have 15
// entries.
int32_t MV_CALL BdOpen(int32_t boardNo, int32_t commCycle, int32_t interruptConst, int32_t* codes) {
  return record("BdOpen", v(boardNo), v(commCycle), v(interruptConst), table(codes)).status;
}

int32_t MV_CALL AlmGet(int32_t station, uint8_t* alarmCode) {
  const Answer a = record("AlmGet", v(station));
  if (a.status == 0) *alarmCode = static_cast<uint8_t>(a.out1);  // one byte, as the library stores it
  return a.status;
}

int32_t MV_CALL MonGet(int32_t station, int32_t code, int32_t* value) {
  const Answer a = record("MonGet", v(station), v(code));
  // On a scripted failure the caller's variable keeps its old value and out1 is ignored.
  if (a.status == 0) *value = a.out1;
  return a.status;
}

int32_t MV_CALL StdtGet(int32_t station, int32_t bit, int32_t* value) {
  const Answer a = record("StdtGet", v(station), v(bit));
  *value = a.out1;  // written in every case, as the library does
  return a.status;
}

int32_t MV_CALL IpNumGet(int32_t* count) {
  // The count is stored whatever the status, so a failure can be scripted together with a value.
  const Answer a = record("IpNumGet");
  *count = a.out1;
  return a.status;
}

// Both arrays are read in full, 15 entries each, whichever axes the bits select.
int32_t MV_CALL IpdtSet(const int32_t* axisBits, const int32_t* positions) {
  return record("IpdtSet", table(axisBits), table(positions)).status;
}

int32_t MV_CALL PosiPut(int32_t station, int32_t coordSelect, int32_t coordValue) {
  return record("PosiPut", v(station), v(coordSelect), v(coordValue)).status;
}

int32_t MV_CALL McodePut(int32_t station, int32_t code1, int32_t code2) {
  return record("McodePut", v(station), v(code1), v(code2)).status;
}

int32_t MV_CALL AxHomeOp(int32_t station, int32_t speed, int32_t accDec, int32_t speedControl,
                         int32_t latch) {
  return record("AxHomeOp", v(station), v(speed), v(accDec), v(speedControl), v(latch)).status;
}

int32_t MV_CALL AxNcOp(int32_t station, int32_t target, int32_t speed, int32_t accDec,
                       int32_t speedControl) {
  return record("AxNcOp", v(station), v(target), v(speed), v(accDec), v(speedControl)).status;
}

int32_t MV_CALL AxNcExOp(int32_t station, int32_t target, int32_t speed, int32_t accDec,
                         int32_t speedControl, int32_t latch) {
  return record("AxNcExOp", v(station), v(target), v(speed), v(accDec), v(speedControl), v(latch)).status;
}

int32_t MV_CALL AxFeedOp(int32_t station, int32_t speed, int32_t accDec, int32_t speedControl) {
  return record("AxFeedOp", v(station), v(speed), v(accDec), v(speedControl)).status;
}

int32_t MV_CALL PrmGet(int32_t station, int32_t number, int32_t* high, int32_t* low) {
  const Answer a = record("PrmGet", v(station), v(number));
  // The high word comes from out1 and the low from out2: a script of (0, 0, 42) reads back as high
  // 0, low 42. A failure leaves both untouched.
  if (a.status == 0) {
    *high = a.out1;
    *low = a.out2;
  }
  return a.status;
}

int32_t MV_CALL PrmPut(int32_t station, int32_t number, int32_t high, int32_t low) {
  return record("PrmPut", v(station), v(number), v(high), v(low)).status;
}

int32_t MV_CALL PprmPut(int32_t station, int32_t number, int32_t high, int32_t low) {
  return record("PprmPut", v(station), v(number), v(high), v(low)).status;
}

int32_t MV_CALL AxdtStOp(int32_t station, int32_t target, int32_t speed, int32_t accDec,
                         int32_t speedControl) {
  return record("AxdtStOp", v(station), v(target), v(speed), v(accDec), v(speedControl)).status;
}

}  // extern "C"
