#include "instruments/trace.h"

#include <kvbus/wire.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <nlohmann/json.hpp>
#include <span>
#include <sstream>
#include <stdexcept>

#include "board/driver_status.h"
#include "board/text.h"
#include "platform/platform.h"

namespace kvbus {

using namespace wire;

namespace {

std::string Hex2(std::uint8_t v) { return Hex(&v, 1); }
// A 16-bit value as four hex digits, high byte first.
std::string Hex4(std::uint16_t v) {
  // 0x1234 splits into 0x12 and 0x34; the narrowing cast of v drops its upper byte.
  const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  return Hex(bytes, 2);
}

// Each text starts with a space so that callers can append it straight after the number. A status
// not listed here adds nothing, and the number stands alone.
const char* StatusName(std::int32_t status) {
  switch (status) {
    case kStatusBadEntry: return " (bad entry)";
    case kStatusBadStation: return " (bad station address)";
    case kStatusWrongKind: return " (wrong station kind)";
    case kStatusNoAnswer: return " (no answer)";
    case kStatusBadMaximum: return " (bad maximum)";
    case kStatusStoreFull: return " (store full)";
    case kStatusNothingStored: return " (nothing stored)";
    case kStatusNothingDeposited: return " (nothing deposited)";
    default: return "";
  }
}

// Callers ask once they know the result is not kExecuted; that value would fall to the default and
// read as refused too.
const char* RefusalName(int result) {
  switch (result) {
    case kRefusedControlCode: return "bad control code";
    case kRefusedEntryCount: return "bad entry count";
    case kRefusedInjected: return "injected failure";
    case kRefusedMalformed: return "malformed message";
    default: return "refused";
  }
}

// The fields of a command frame, per command: the short name the text
// trace prints and the JSON trace's name.
struct Field {
  const char* text;
  const char* name;
  // Offset of the field's first byte from the start of the frame.
  int at;
  // Decides how many bytes are read and how the text shows them: kHexByte as two hex digits, kByte
  // and kI32 in decimal, kNumber16 as 0x and four hex digits. The JSON trace gets a plain number
  // for all four.
  enum Kind { kHexByte, kByte, kI32, kNumber16 } kind;
};
// The text trace prints the fields in table order. A row added here shows up in both formats,
// since DescribeFrame and FrameJson walk the same table.
constexpr Field kMotionFields[] = {
    {"b2", "latch", MotionFrame::kLatch, Field::kHexByte},
    {"b3", "acc_dec", MotionFrame::kAccDec, Field::kHexByte},
    {"b4", "speed_mode", MotionFrame::kSpeedMode, Field::kHexByte},
    {"pos", "position", MotionFrame::kTarget, Field::kI32},
    {"speed", "speed", MotionFrame::kSpeed, Field::kI32},
    {"mon", "monitor_select", MotionFrame::kMonitorSelect, Field::kHexByte}};
constexpr Field kPosSetFields[] = {{"coord", "coordinate", PosSetFrame::kCoord, Field::kByte},
                                   {"value", "value", PosSetFrame::kValue, Field::kI32}};
constexpr Field kParamFields[] = {{"no", "number", ParamFrame::kNumber, Field::kNumber16},
                                  {"size", "size", ParamFrame::kSize, Field::kByte},
                                  {"low", "low", ParamFrame::kLow, Field::kI32},
                                  {"high", "high", ParamFrame::kHigh, Field::kI32}};
constexpr Field kIdRdFields[] = {{"id", "id_code", IdRdFrame::kCode, Field::kHexByte},
                                 {"offset", "offset", IdRdFrame::kOffset, Field::kByte},
                                 {"length", "length", IdRdFrame::kLength, Field::kByte}};
constexpr Field kConnectFields[] = {{"version", "version", ConnectFrame::kVersion, Field::kHexByte},
                                    {"mode", "mode", ConnectFrame::kMode, Field::kHexByte},
                                    {"period", "period", ConnectFrame::kPeriod, Field::kByte}};

// The decoded fields of a frame; empty for commands shown as raw bytes.
std::span<const Field> FieldsOf(std::uint8_t code) {
  // The spans point at the constexpr tables above, which live as long as the program, so a caller
  // may keep one. An empty span is the signal on which FrameJson and DescribeFrame fall back to
  // the hex of the whole frame.
  switch (code) {
    case kHold: case kSvOn: case kInterpolate: case kPosing: case kFeed: case kExPosing:
    case kZret:
      return kMotionFields;
    case kPosSet: return kPosSetFields;
    case kPrmRd: case kPrmWr: case kPprmRd: case kPprmWr: return kParamFields;
    case kIdRd: return kIdRdFields;
    case kConnect: return kConnectFields;
    default: return {};
  }
}

// Widening to 64 bits lets one return type carry every kind of field without changing its value.
std::int64_t FieldValue(const std::uint8_t* f, const Field& d) {
  switch (d.kind) {
    case Field::kI32: return GetLe32(f + d.at);
    case Field::kNumber16: return GetLe16(f + d.at);
    default: return f[d.at];
  }
}

// {"command": name, field: value, ...} of a 16-byte frame.
nlohmann::json FrameJson(const std::uint8_t* f) {
  nlohmann::json j = {{"command", CommandName(f[FrameHead::kCode])}};
  const std::span<const Field> fields = FieldsOf(f[FrameHead::kCode]);
  // Field names share one object with "command" and "bytes", so a table row must not use either as
  // its JSON name.
  for (const Field& d : fields) j[d.name] = FieldValue(f, d);
  if (fields.empty()) j["bytes"] = Hex(f, kFrameBytes);
  return j;
}

std::string Mask(const TransferEntry& e) {
  // The longest text, "mask=0x" with eight hex digits and the terminator, takes 16 of the 24
  // bytes.
  char buf[24];
  std::snprintf(buf, sizeof buf, "mask=0x%x", GetLe32u(e.data + kAxisMaskAt));
  return buf;
}

// The station whose command area starts at `address`, or -1.
int CommandStation(std::int32_t address) {
  // Only the exact start of an area counts; one byte further on gives -1. Address 0 gives 0, which
  // callers testing for >= 0 accept as station 0, while EntryStations asks for more than 0.
  return address >= 0 && address < kStationTable && address % kAreaBytes == 0 ? address / kAreaBytes : -1;
}

// The bytes of an entry's data that it uses.
int DataBytes(const TransferEntry& e) { return e.length >= 0 && e.length <= kEntryDataBytes ? e.length : 0; }

// The station whose frame an entry carries (a command-area write, a deposit,
// an interpolation point), or -1.
int FrameStation(const TransferEntry& e) {
  // A write must be at least a whole frame long before its data is decoded as one. Deposits and
  // interpolation points are taken as frames by their op, whatever length they state.
  if (e.op == kOpWrite) return DataBytes(e) >= kFrameBytes ? CommandStation(e.address) : -1;
  return e.op == kOpSyncDeposit || e.op == kOpIpData ? CommandStation(e.address) : -1;
}

// The station whose answer (up to its status word at least) an entry reads, or -1.
int ReplyStation(const TransferEntry& e) {
  const std::int32_t a = e.address;
  // The address must be the start of the response area of a station from 1 to 15, and the data
  // must reach past the two status bytes, because DescribeEntry and EntryJson read that far
  // without asking again. Subtracting kStationTable first makes the division yield the station
  // number.
  return e.op == kOpRead && a >= kResponseArea(1) && a < kResponseArea(16) && a % kAreaBytes == 0 &&
                 DataBytes(e) >= ReplyFrame::kStatus + 2
             ? (a - kStationTable) / kAreaBytes
             : -1;
}

// "st 3" for the command area of station 3, else the raw address.
std::string StationText(std::int32_t address) {
  const int station = CommandStation(address);
  return station >= 0 ? "st " + std::to_string(station) : "address " + std::to_string(address);
}

std::string DescribeEntry(const TransferEntry& e) {
  std::ostringstream o;
  const int len = DataBytes(e);
  const std::int32_t a = e.address;
  switch (e.op) {
    case kOpRead:
      if (const int station = ReplyStation(e); station >= 0) {
        o << "read st " << station << " response: echo "
          << CommandName(e.data[ReplyFrame::kEcho]) << " alarm " << Hex2(e.data[ReplyFrame::kAlarm])
          << " status 0x" << Hex4(GetLe16(e.data + ReplyFrame::kStatus)) << " [" << Hex(e.data, len) << "]";
      } else {
        o << "read " << a << "+" << e.length << " [" << Hex(e.data, len) << "]";
      }
      break;
    case kOpWrite:
      if (const int station = FrameStation(e); station >= 0) {
        o << "write st " << station << " " << DescribeFrame(e.data);
      } else if (a >= kFirstRegister && a <= kLastRegister && len == 1) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "register 0x%x = 0x%02x", static_cast<unsigned>(a),
                      e.data[0]);
        o << buf;
      } else if ((a == kStationTable || a == kStationTableCopy) && len == 16) {
        o << "station table @" << a << " [" << Hex(e.data, len) << "]";
      } else {
        o << "write " << a << "+" << e.length << " [" << Hex(e.data, len) << "]";
      }
      break;
    case kOpSyncDeposit: o << "deposit " << StationText(a) << " " << DescribeFrame(e.data); break;
    case kOpSyncStart: o << "sync start " << Mask(e); break;
    case kOpSyncClear: o << "sync clear " << Mask(e); break;
    case kOpIpData: o << "ip data " << StationText(a) << " " << DescribeFrame(e.data); break;
    case kOpIpStart: o << "ip start " << Mask(e); break;
    case kOpIpStartRepeat: o << "ip start repeat " << Mask(e); break;
    case kOpIpClear: o << "ip clear"; break;
    case kOpIpStop: o << "ip stop " << Mask(e); break;
    case kOpIpCount: o << "ip count" << (GetLe32u(e.data + kAxisMaskAt) ? " " + Mask(e) : ""); break;
    case kOpIpMax: o << "ip maximum " << a; break;
    case kOpIoRead: o << "io read " << StationText(a) << " [" << Hex(e.data, IoFrame::kBytes) << "]"; break;
    case kOpIoSetup: o << "io setup " << StationText(a); break;
    default: o << "op " << e.op << " address " << a << " length " << e.length; break;
  }
  return o.str();
}

// An entry for the JSON trace: its raw description, the stations it concerns
// and, where it carries a station's frame or answer, every field by name.
nlohmann::json EntryJson(int index, const TransferEntry& e) {
  nlohmann::json j = {{"index", index}, {"op", e.op},        {"address", e.address},
                      {"length", e.length}, {"text", DescribeEntry(e)}, {"status", e.status}};
  // FrameStation accepts writes, deposits and interpolation points, ReplyStation accepts reads, so
  // at most one of the two matches. What matches gets a single "station"; the rest gets a
  // "stations" array, for instance a write shorter than a frame, or nothing when it concerns no
  // station.
  if (const int sender = FrameStation(e); sender >= 0) {
    j["station"] = sender;
    j["frame"] = FrameJson(e.data);
  } else if (const int answerer = ReplyStation(e); answerer >= 0) {
    j["station"] = answerer;
    j["reply"] = {{"echo", CommandName(e.data[ReplyFrame::kEcho])},
                  {"alarm", e.data[ReplyFrame::kAlarm]},
                  {"status", GetLe16(e.data + ReplyFrame::kStatus)}};
  } else {
    nlohmann::json stations = nlohmann::json::array();
    for (std::uint32_t bits = EntryStations(e), s = 1; s < 16; ++s)
      if (bits >> s & 1u) stations.push_back(s);
    if (!stations.empty()) j["stations"] = std::move(stations);
  }
  return j;
}

// UTC with microseconds, e.g. 2026-12-16T19:22:33.123456Z.
std::string WallTime() {
  const auto now = std::chrono::system_clock::now();
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(us / 1000000);
  const std::tm tm = platform::UtcTime(secs);
  char buf[40];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::snprintf(buf + n, sizeof buf - n, ".%06lldZ", static_cast<long long>(us % 1000000));
  return buf;
}

std::string CodeText(std::uint32_t code) {
  char buf[16];
  // Pads to at least six digits, so 0x12 reads 0x000012; a larger code simply takes up to eight,
  // which still fits the buffer.
  std::snprintf(buf, sizeof buf, "0x%06x", code);
  return buf;
}

// Bits of an axis mask (bit s-1) as station bits (bit s).
std::uint32_t MaskStations(const TransferEntry& e) { return (GetLe32u(e.data + kAxisMaskAt) & 0x7FFFu) << 1; }

// Stations whose areas at `base` overlap [address, address + length).
std::uint32_t AreaStations(std::int64_t base, std::int64_t address, std::int64_t length) {
  std::uint32_t bits = 0;
  // Area 0 is skipped at either base, so traffic that stays inside it counts as board-wide.
  for (int s = 1; s < 16; ++s) {
    const std::int64_t begin = base + kAreaBytes * s;
    // Both ranges are half-open. Two bytes starting on the last byte of station 3's area touch
    // stations 3 and 4 and give 0x18, while a range that ends exactly where area 4 begins leaves
    // station 4 out.
    if (address < begin + kAreaBytes && address + length > begin) bits |= 1u << s;
  }
  return bits;
}

}  // namespace

// Serves two callers: Tracer::Exchange tests the bits against its filter, and EntryJson lists them
// for entries that carry neither a frame nor an answer.
std::uint32_t EntryStations(const TransferEntry& e) {
  switch (e.op) {
    case kOpRead:
    case kOpWrite: {
      // A negative length counts as 0. The 64-bit values keep address plus length from wrapping
      // near the end of the 32-bit range.
      const std::int64_t a = e.address, n = e.length > 0 ? e.length : 0;
      return AreaStations(0, a, n) | AreaStations(kStationTable, a, n);
    }
    case kOpSyncDeposit:
    case kOpIpData:
    case kOpIoRead:
    case kOpIoSetup:
      // Station 0 and an address that is not the start of an area both give no bits, so a station
      // filter drops such entries.
      return CommandStation(e.address) > 0 ? 1u << CommandStation(e.address) : 0;
    case kOpSyncStart:
    case kOpSyncClear:
    case kOpIpStart:
    case kOpIpStartRepeat:
    case kOpIpStop:
      // Mask bit 0 stands for station 1: a mask of 0x5 becomes 0xA, stations 1 and 3.
      return MaskStations(e);
    default:
      return 0;
  }
}

// out_ points either at std::cout or at the member file_, so the stream lives as long as the
// Tracer. Opening empties an existing file.
Tracer::Tracer(const std::string& target, bool json, std::uint32_t stations)
    : out_(&std::cout), json_(json), stations_(stations) {
  if (target != "-") {
    file_.open(target, std::ios::out | std::ios::trunc);
    if (!file_)
      throw std::runtime_error("cannot write the trace to " + target + ": " + std::strerror(errno));
    out_ = &file_;
  }
}

// Takes one complete record per call, so records from different threads cannot interleave. The
// flush lets a reader follow the trace while the simulator runs. json_ and stations_ need no lock,
// as they do not change after construction.
void Tracer::Emit(const std::string& text) {
  std::lock_guard lock(mutex_);
  *out_ << text;
  out_->flush();
}

void Tracer::Exchange(int client, std::uint64_t seq, SimTime at, std::uint32_t controlCode,
                      const DriverRequest& list, int result) {
  const bool executed = result == kExecuted;
  std::vector<int> shown;
  // The loop is not entered for a refused exchange: its entryCount may be the very thing that was
  // refused and must not be used as an index.
  for (int k = 0; executed && k < list.entryCount; ++k)
    if (stations_ == 0 || (EntryStations(list.entry[k]) & stations_) != 0) shown.push_back(k);
  if (stations_ != 0 && shown.empty()) return;  // refusals too: they concern no station
  const std::string time = WallTime();
  if (json_) {
    nlohmann::json j = {{"time", time},         {"sim_time_us", at.us},           {"client", client},
                        {"exchange", seq},      {"cycle", at.cycle},              {"code", CodeText(controlCode)},
                        {"result", result}};
    if (!executed) j["refused"] = RefusalName(result);
    nlohmann::json entries = nlohmann::json::array();
    // k is the index in the original list, so with a filter the shown entries may be numbered 0
    // and 3, with the gap telling that others were left out. The text header likewise gives the
    // full entry count.
    for (int k : shown) entries.push_back(EntryJson(k, list.entry[k]));
    j["entries"] = std::move(entries);
    Emit(j.dump() + "\n");
    return;
  }
  std::ostringstream o;
  o << time << " client " << client << " #" << seq << " cycle " << at.cycle << " "
    << CodeText(controlCode) << " entries " << list.entryCount;
  if (!executed) {
    o << " -> refused: " << RefusalName(result) << "\n";
  } else {
    o << "\n";
    for (int k : shown) {
      const TransferEntry& e = list.entry[k];
      o << "  [" << k << "] " << DescribeEntry(e) << " -> " << e.status << StatusName(e.status)
        << "\n";
    }
  }
  Emit(o.str());
}

void Tracer::Malformed(int client, std::uint64_t seq, long bytes) {
  // There is no decoded list to match against the filter, so a filtered trace leaves the message
  // out.
  if (stations_ != 0) return;
  const std::string time = WallTime();
  if (json_) {
    Emit(nlohmann::json({{"time", time}, {"client", client}, {"exchange", seq},
                         {"result", kRefusedMalformed}, {"refused", "malformed message"},
                         {"bytes", bytes}})
             .dump() +
         "\n");
    return;
  }
  Emit(time + " client " + std::to_string(client) + " #" + std::to_string(seq) +
       " malformed message of " + std::to_string(bytes) + " bytes -> refused\n");
}

void Tracer::Control(int client, SimTime at, std::string_view line, bool ok,
                     std::string_view reply) {
  const std::string time = WallTime();
  // Trailing blanks and the line end go: for "reset\n" the last other character is at 4, and five
  // are kept. On a blank line find_last_not_of returns npos, which plus 1 wraps to 0 and gives an
  // empty command.
  const std::string command(line.substr(0, line.find_last_not_of(" \t\r\n") + 1));
  if (command.starts_with("status")) return;  // reading changes nothing
  if (json_) {
    Emit(nlohmann::json({{"time", time}, {"sim_time_us", at.us}, {"client", client}, {"cycle", at.cycle},
                         {"ctl", command}, {"ok", ok}, {"reply", reply}})
             .dump() +
         "\n");
    return;
  }
  // The text trace shows the reply just for a failed command, while the JSON record carries it in
  // both cases. The station filter does not apply to control commands.
  Emit(time + " client " + std::to_string(client) + " cycle " + std::to_string(at.cycle) + " ctl " +
       command + " -> " + (ok ? "ok" : "error: " + std::string(reply)) + "\n");
}

// Comings and goings are written whatever the station filter says.
void Tracer::Connection(int client, bool control, bool open) {
  const std::string time = WallTime();
  const char* socket = control ? "control" : "device";
  if (json_) {
    Emit(nlohmann::json({{"time", time}, {"client", client},
                         {"event", open ? "connected" : "disconnected"}, {"socket", socket}})
             .dump() +
         "\n");
    return;
  }
  Emit(time + " client " + std::to_string(client) + (open ? " connected (" : " disconnected (") +
       socket + ")\n");
}

std::string DescribeFrame(const std::uint8_t f[16]) {
  std::ostringstream o;
  o << CommandName(f[FrameHead::kCode]);
  const std::span<const Field> fields = FieldsOf(f[FrameHead::kCode]);
  for (const Field& d : fields) {
    o << " " << d.text << "=";
    // Only kHexByte and kNumber16 need their own form; the other two kinds share FieldValue's
    // decimal output.
    if (d.kind == Field::kHexByte) o << Hex2(f[d.at]);
    else if (d.kind == Field::kNumber16) o << "0x" << Hex4(GetLe16(f + d.at));
    else o << FieldValue(f, d);
  }
  if (fields.empty()) o << " [" << Hex(f, kFrameBytes) << "]";
  return o.str();
}

std::string TraceExchange(std::uint64_t seq, std::uint64_t cycle, std::uint32_t controlCode,
                          const DriverRequest& list, int result) {
  std::ostringstream o;
  o << "#" << seq << " cycle " << cycle << " " << CodeText(controlCode) << " entries " << list.entryCount;
  // Returns before the loop for the same reason as Tracer::Exchange: the entry count of a refused
  // list may be out of range.
  if (result != kExecuted) {
    o << " -> refused: " << RefusalName(result) << "\n";
    return o.str();
  }
  o << "\n";
  for (int k = 0; k < list.entryCount; ++k) {
    const TransferEntry& e = list.entry[k];
    o << "  [" << k << "] " << DescribeEntry(e) << " -> " << e.status << StatusName(e.status)
      << "\n";
  }
  return o.str();
}

}  // namespace kvbus
