/*
 * Renders a driver exchange as readable text. TraceExchange writes a header line and, unless the
 * request was refused, a line for each entry through DescribeEntry, which leaves command frames to
 * DescribeFrame. Decoding depends on operation, address and length together; reads and writes that
 * fit no known shape are shown as raw address, length and bytes.
 */
#include "trace.h"

#include <cstdio>
#include <sstream>

#include "driver_status.h"
#include "wire.h"

namespace kvbus {
namespace {

// Masked to one byte, so the result is two digits; 16-bit values are built from two calls, high
// byte first.
std::string Hex2(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02x", v & 0xFFu);
  return buf;
}

// The names start with a space because they are appended straight after the number; any other
// status adds nothing.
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

const char* RefusalName(int result) {
  switch (result) {
    case kRefusedControlCode: return "bad control code";
    case kRefusedEntryCount: return "bad entry count";
    case kRefusedInjected: return "injected failure";
    case kRefusedMalformed: return "malformed message";
    default: return "refused";
  }
}

std::string Mask(const TransferEntry& e) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "mask=0x%x", GetLe32u(e.data + kAxisMaskAt));
  return buf;
}

// "st 3" for the command area of station 3, else the raw address.
std::string StationText(std::int32_t address) {
  // Only an exact area start counts as a station: 3 * kAreaBytes gives "st 3", one byte further
  // gives the raw address.
  if (address >= 0 && address < kStationTable && address % kAreaBytes == 0)
    return "st " + std::to_string(address / kAreaBytes);
  return "address " + std::to_string(address);
}

std::string DescribeEntry(const TransferEntry& e) {
  std::ostringstream o;
  // A length outside the entry's data counts as 0, so the length-driven dumps below cannot read
  // past the buffer. The raw read and write forms still print the length as requested.
  const int len = e.length >= 0 && e.length <= kEntryDataBytes ? e.length : 0;
  const std::int32_t a = e.address;
  switch (e.op) {
    case kOpRead:
      // Decodes only reads that begin at the response area of stations 1 to 15 and bring at least
      // five bytes; shorter ones are shown raw, as their reply fields may not have been
      // transferred.
      if (a >= kResponseArea(1) && a < kResponseArea(16) && a % kAreaBytes == 0 && len >= 5) {
        o << "read st " << (a - kStationTable) / kAreaBytes << " response: echo "
          << CommandName(e.data[kReplyEcho]) << " alarm " << Hex2(e.data[kReplyAlarm])
          << " status 0x" << Hex2(e.data[kReplyStatus + 1]) << Hex2(e.data[kReplyStatus])
          << " [" << Hex(e.data, len) << "]";
      } else {
        o << "read " << a << "+" << e.length << " [" << Hex(e.data, len) << "]";
      }
      break;
    case kOpWrite:
      // A write is decoded as a command only if it starts at an area boundary and covers a whole
      // frame; a partial write would otherwise be shown with bytes it never sent.
      if (a >= 0 && a < kStationTable && a % kAreaBytes == 0 && len >= kFrameBytes) {
        o << "write st " << a / kAreaBytes << " " << DescribeFrame(e.data);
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
    case kOpIpCount: o << "ip count"; break;
    // The requested maximum travels in the address field, so it is printed as a plain number and
    // not as a station.
    case kOpIpMax: o << "ip maximum " << a; break;
    case kOpIoRead: o << "io read " << StationText(a) << " [" << Hex(e.data, 16) << "]"; break;
    case kOpIoSetup: o << "io setup " << StationText(a); break;
    default: o << "op " << e.op << " address " << a << " length " << e.length; break;
  }
  return o.str();
}

}  // namespace

std::string DescribeFrame(const std::uint8_t f[16]) {
  std::ostringstream o;
  const std::uint8_t code = f[1];
  o << CommandName(code);
  switch (code) {
    // These commands are printed with one common layout, so a field can appear that the command
    // does not use, such as the target position of a feed.
    case kHold: case kSvOn: case kInterpolate: case kPosing: case kFeed: case kExPosing:
    case kZret:
      o << " b2=" << Hex2(f[kFrameLatch]) << " b3=" << Hex2(f[kFrameAccDec])
        << " b4=" << Hex2(f[kFrameSpeedMode]) << " pos=" << GetLe32(f + kFrameTarget)
        << " speed=" << GetLe32(f + kFrameSpeed) << " mon=" << Hex2(f[kFrameMonitorSelect]);
      break;
    case kPosSet:
      // The braces turn the byte into an int; streamed as it is, it would print as a character.
      o << " coord=" << int{f[5]} << " value=" << GetLe32(f + 6);
      break;
    case kPrmRd: case kPrmWr: case kPprmRd: case kPprmWr:
      // The number is little-endian in bytes 5 and 6: 05 01 prints as 0x0105, which is group 1,
      // item 5.
      o << " no=0x" << Hex2(f[6]) << Hex2(f[5]) << " size=" << int{f[7]}
        << " low=" << GetLe32(f + 8) << " high=" << GetLe32(f + 12);
      break;
    default:
      o << " [" << Hex(f, 16) << "]";
      break;
  }
  return o.str();
}

std::string TraceExchange(std::uint64_t seq, std::uint64_t cycle, std::uint32_t controlCode,
                          const DriverRequest& list, int result) {
  std::ostringstream o;
  char code[16];
  std::snprintf(code, sizeof code, "0x%06x", controlCode);
  o << "#" << seq << " cycle " << cycle << " " << code << " entries " << list.entryCount;
  // A refused request gets the header line only. Returning here also keeps a rejected entry count
  // from driving the loop below.
  if (result != kExecuted) {
    o << " -> refused: " << RefusalName(result) << "\n";
    return o.str();
  }
  o << "\n";
  for (int k = 0; k < list.entryCount; ++k) {
    const TransferEntry& e = list.entry[k];
    // Each entry shows its own status, so one failed entry stands out in an exchange that was
    // otherwise executed.
    o << "  [" << k << "] " << DescribeEntry(e) << " -> " << e.status << StatusName(e.status)
      << "\n";
  }
  return o.str();
}

}  // namespace kvbus
