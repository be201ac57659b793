// What the simulated driver answers. An entry's status is 0 when done (op 11:
// the point count); every refusal is below -32769, so that a library wait ends
// on it at once instead of polling on as if the station were merely slow.
// Execute() itself returns non-zero only when it refuses the whole list.
#pragma once
#include <cstdint>

namespace kvbus {

// Entry status values.
inline constexpr std::int32_t kStatusDone = 0;
// Unknown op, length outside 0..36 (driver ops: 16..36), or a read or write
// reaching outside board memory. Nothing is touched.
inline constexpr std::int32_t kStatusBadEntry = -32800;
// A driver op whose address is not 64 x a station number it accepts
// (op 15: 0..15; ops 3, 6, 18: 1..15).
inline constexpr std::int32_t kStatusBadStation = -32801;
// The station has no device of the kind the op needs (ops 3, 6: a servo axis;
// ops 15, 18: an I/O station, or station 0 for op 15).
inline constexpr std::int32_t kStatusWrongKind = -32802;
// Op 15 on an I/O station that was not set up (op 18) or is muted.
inline constexpr std::int32_t kStatusNoAnswer = -32803;
// Op 12 with a maximum of 0, below 0, or above kIpMaximumLimit.
inline constexpr std::int32_t kStatusBadMaximum = -32804;
// Op 6 for an axis whose queue already holds the maximum; the point is not stored.
inline constexpr std::int32_t kStatusStoreFull = -32805;
// Op 7 or 8 while no axis of the mask has a point stored.
inline constexpr std::int32_t kStatusNothingStored = -32806;
// Op 4 while no axis of the mask has a deposit.
inline constexpr std::int32_t kStatusNothingDeposited = -32807;

// Execute() results: the whole list was refused, no entry touched.
inline constexpr int kExecuted = 0;
inline constexpr int kRefusedControlCode = 1;   // neither 0x222000 nor 0x222004
inline constexpr int kRefusedEntryCount = 2;    // entryCount outside 0..21
inline constexpr int kRefusedInjected = 3;      // `fail N` from the control interface
inline constexpr int kRefusedMalformed = 4;     // (server) a message of the wrong size

}  // namespace kvbus
