// Entry builders and the two exchanges. Every builder fills entry k, sets its
// enable to 1 and status to 0, and sets entryCount to 1. Lists start as zeros
// (`DriverRequest list{};`): the bytes no builder fills go to the driver too.
#pragma once
#include <kvbus/wire.h>

#include "templates.h"

// The library's own code speaks the protocol's names unqualified.
using namespace kvbus::wire;  // NOLINT(google-build-using-namespace)

void SetEntry(DriverRequest* list, int k, int op, int address, int row, int length);
void SetEntryAux(DriverRequest* list, int k, int op, int address, int row, int length,
                 std::int32_t aux);
void SetEntryBytes(DriverRequest* list, int k, int op, int address, const void* bytes,
                   int length);
void SetEntryByte(DriverRequest* list, int k, int op, int address, std::uint8_t byte);

// One exchange each; 0 when the driver executed the list, -1 on any failure.
int SendSetup(DriverRequest* list);
int SendRequest(DriverRequest* list);
