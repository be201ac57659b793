// Wire layout of one exchange with the board driver. The driver (or kvbus-sim)
// and the library share this header, byte for byte.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kEntrySlots = 21;
constexpr int kEntryDataBytes = 36;
constexpr int kFrameBytes = 16;     // a command frame as written to a command area
constexpr int kStationFrame = 17;   // a template row; also the response read length

constexpr std::uint32_t kIoctlSetup = 0x222000;    // board set-up writes only
constexpr std::uint32_t kIoctlRequest = 0x222004;  // all other traffic

// Driver operations (TransferEntry::op).
enum DriverOp : std::int32_t {
  kOpRead = 1,
  kOpWrite = 2,
  kOpSyncDeposit = 3,
  kOpSyncStart = 4,
  kOpSyncClear = 5,
  kOpIpData = 6,
  kOpIpStart = 7,
  kOpIpStartRepeat = 8,
  kOpIpClear = 9,
  kOpIpStop = 10,
  kOpIpCount = 11,
  kOpIpMax = 12,
  kOpIoRead = 15,
  kOpIoSetup = 18,
};

// Board memory map.
constexpr int kCommandArea(int station) { return 64 * station; }
constexpr int kResponseArea(int station) { return 1024 + 64 * station; }
constexpr int kStationTable = 1024;
constexpr int kStationTableCopy = 1056;

struct TransferEntry {
  std::int32_t enable;
  std::int32_t op;
  std::int32_t length;
  std::uint8_t data[kEntryDataBytes];
  std::int32_t address;
  std::int32_t aux;
  std::int32_t status;
};

struct DriverRequest {
  std::int32_t entryCount;
  TransferEntry entry[kEntrySlots];
};

static_assert(sizeof(TransferEntry) == 60);
static_assert(offsetof(TransferEntry, enable) == 0);
static_assert(offsetof(TransferEntry, op) == 4);
static_assert(offsetof(TransferEntry, length) == 8);
static_assert(offsetof(TransferEntry, data) == 12);
static_assert(offsetof(TransferEntry, address) == 48);
static_assert(offsetof(TransferEntry, aux) == 52);
static_assert(offsetof(TransferEntry, status) == 56);
static_assert(sizeof(DriverRequest) == 1264);
static_assert(offsetof(DriverRequest, entry) == 4);
// The list travels as raw bytes; its integers are little-endian on the wire.
static_assert(static_cast<unsigned char>(0x01020304u & 0xFF) == 0x04);
