/*
 * Turns an operation, an address and a payload into an entry of a driver request, then sends the
 * list through the platform channel. Each builder goes through Fill, which resets the entry's
 * header fields and hands back the entry for its data. Sending is separate, so a caller can still
 * adjust the entry or the count between the two.
 */
#include "builders.h"

#include <cstring>

#include "channel.h"

using namespace kvbus::wire;

namespace {
// Leaves data untouched. The count becomes 1 whatever k is, so a list using more entries needs its
// count set after the last builder call.
TransferEntry& Fill(DriverRequest* list, int k, int op, int address, int length) {
  TransferEntry& e = list->entry[k];
  e.enable = 1;
  e.op = op;
  e.length = length;
  e.address = address;
  e.aux = 0;
  e.status = 0;
  list->entryCount = 1;
  return e;
}
}  // namespace

// Copies length bytes of the row, so length must lie between 0 and kStationFrame, the size of a
// row.
void SetEntry(DriverRequest* list, int k, int op, int address, int row, int length) {
  std::memcpy(Fill(list, k, op, address, length).data, kCommandTemplate[row].data(),
              static_cast<std::size_t>(length));
}

void SetEntryAux(DriverRequest* list, int k, int op, int address, int row, int length,
                 std::int32_t aux) {
  SetEntry(list, k, op, address, row, length);
  // Must follow SetEntry, because Fill clears aux.
  list->entry[k].aux = aux;
}

void SetEntryBytes(DriverRequest* list, int k, int op, int address, const void* bytes,
                   int length) {
  std::memcpy(Fill(list, k, op, address, length).data, bytes, static_cast<std::size_t>(length));
}

void SetEntryByte(DriverRequest* list, int k, int op, int address, std::uint8_t byte) {
  Fill(list, k, op, address, 1).data[0] = byte;
}

int SendSetup(DriverRequest* list) { return ChannelExchange(kIoctlSetup, list); }
int SendRequest(DriverRequest* list) { return ChannelExchange(kIoctlRequest, list); }
