// The station handshake: poll the response area until the station confirms.
#include <cstring>

#include "channel.h"
#include "library.h"

namespace {

constexpr int kAttempts = 300;
constexpr std::int32_t kDriverErrorBelow = -32769;  // statuses under this end a wait

constexpr std::uint8_t kReady = 0x04;  // byte 3, bit 2: command ready
constexpr std::uint8_t kServoOn = 0x08;  // byte 3, bit 3

struct Expect {
  int code = -1;          // byte 1 must equal this, unless -1
  std::uint8_t mask = kReady;   // bits of byte 3 that are tested
  std::uint8_t bits = kReady;   // and the values they must have
  const std::uint8_t* run = nullptr;  // expected bytes first..last
  int first = 0, last = -1;
};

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
  return (e.code < 0 || r[1] == e.code) && (r[3] & e.mask) == e.bits &&
         (e.run == nullptr || RunMatches(e.run, r + e.first, e.last - e.first + 1));
}

int Poll(int station, const Expect& e, int timeoutCode) {
  DriverRequest list;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    ChannelSleep(1);
    if (ReadResponse(&list, station) != 0) return -1;
    const TransferEntry& r = list.entry[0];
    if (r.status < kDriverErrorBelow) return r.status;
    if (r.status == 0 && Holds(r.data, e)) return 0;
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

int WaitEchoData(int k, int station, const DriverRequest& sent, int first, int last) {
  std::uint8_t run[kEntryDataBytes];
  std::memcpy(run, sent.entry[k].data + first, static_cast<std::size_t>(last - first + 1));
  Expect e;
  e.code = sent.entry[k].data[1];
  e.run = run;
  e.first = first;
  e.last = last;
  return Poll(station, e, MV_ERR_ECHO_DATA_TIMEOUT);
}

int WaitServoOn(int station) {
  Expect e;
  e.mask = e.bits = kReady | kServoOn;
  return Poll(station, e, MV_ERR_SERVO_ON_TIMEOUT);
}

int WaitServoOff(int station) {
  Expect e;
  e.mask = kReady | kServoOn;
  e.bits = kReady;
  return Poll(station, e, MV_ERR_SERVO_OFF_TIMEOUT);
}
