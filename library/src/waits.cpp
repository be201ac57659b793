// The station handshake: poll the response area until the station confirms.
// One loop serves the library's own waits and the exported RdyWait/RspWait;
// they differ only in how often they read and where the pause falls.
#include <cstring>

#include "channel.h"
#include "library.h"

using namespace kvbus::wire;

namespace {

struct Expect {
  int code = -1;                      // the echo must equal this, unless -1
  std::uint8_t mask = kStReady;       // bits of status byte 3 that are tested
  std::uint8_t bits = kStReady;       // and the values they must have
  const std::uint8_t* run = nullptr;  // expected bytes first..last
  int first = 0, last = -1;
};

struct Pace {
  int reads;
  bool pauseFirst;  // pause before each read, else after it
};
constexpr Pace kCommandWait{300, true};
constexpr Pace kExportedWait{301, false};

// The runs compare as zero-terminated strings: up to the first zero of the
// expected run, and the reply must hold a zero there too.
bool RunMatches(const std::uint8_t* expected, const std::uint8_t* reply, int n) {
  for (int i = 0; i < n; ++i) {
    if (reply[i] != expected[i]) return false;
    if (expected[i] == 0) return true;
  }
  return true;
}

bool Holds(const std::uint8_t* r, const Expect& e) {
  return (e.code < 0 || r[ReplyFrame::kEcho] == e.code) && (r[ReplyFrame::kStatus] & e.mask) == e.bits &&
         (e.run == nullptr || RunMatches(e.run, r + e.first, e.last - e.first + 1));
}

// reply, when given, gets the answer that held.
int Poll(int station, const Expect& e, int timeoutCode, Pace pace = kCommandWait,
         std::uint8_t* reply = nullptr) {
  DriverRequest list{};
  for (int read = 0; read < pace.reads; ++read) {
    if (pace.pauseFirst) ChannelSleep(1);
    if (ReadResponse(&list, station) != 0) return MV_ERR_EXCHANGE;
    const TransferEntry& r = list.entry[0];
    if (r.status < kDriverErrorBelow) return r.status;
    if (!pace.pauseFirst) ChannelSleep(1);
    if (r.status == 0 && Holds(r.data, e)) {
      if (reply != nullptr) std::memcpy(reply, r.data, kStationFrame);
      return MV_OK;
    }
  }
  return timeoutCode;
}

}  // namespace

int ReadResponse(DriverRequest* list, int station) {
  SetEntry(list, 0, kOpRead, kResponseArea(station), kRowEmpty, kStationFrame);
  return SendRequest(list);
}

int WaitReady(int station) { return Poll(station, Expect{}, MV_ERR_READY_TIMEOUT); }

int WaitEcho(int station, int code) {
  Expect e;
  e.code = code;
  return Poll(station, e, MV_ERR_ECHO_TIMEOUT);
}

int WaitEchoData(int k, int station, const DriverRequest& sent, int first, int last,
                 std::uint8_t* reply) {
  std::uint8_t run[kEntryDataBytes];
  std::memcpy(run, sent.entry[k].data + first, static_cast<std::size_t>(last - first + 1));
  Expect e;
  e.code = sent.entry[k].data[FrameHead::kCode];
  e.run = run;
  e.first = first;
  e.last = last;
  return Poll(station, e, MV_ERR_ECHO_DATA_TIMEOUT, kCommandWait, reply);
}

int WaitServoOn(int station) {
  Expect e;
  e.mask = e.bits = kStReady | kStServoOn;
  return Poll(station, e, MV_ERR_SERVO_ON_TIMEOUT);
}

int WaitServoOff(int station) {
  Expect e;
  e.mask = kStReady | kStServoOn;
  e.bits = kStReady;
  return Poll(station, e, MV_ERR_SERVO_OFF_TIMEOUT);
}

int ReadyWait(int station) {
  return Poll(station, Expect{}, MV_ERR_RDYWAIT_TIMEOUT, kExportedWait);
}

int EchoWait(int station, std::uint8_t code) {
  Expect e;
  e.code = code;
  e.mask = e.bits = 0;
  return Poll(station, e, MV_ERR_RSPWAIT_TIMEOUT, kExportedWait);
}
