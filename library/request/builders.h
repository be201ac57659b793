// Entry builders and the two exchanges. Every builder fills entry k, sets its
// enable to 1 and status to 0, and sets entryCount to 1. Lists start as zeros
// (`DriverRequest list{};`): the bytes no builder fills go to the driver too.
#pragma once
#include <kvbus/wire.h>

#include "templates.h"

void SetEntry(kvbus::wire::DriverRequest* list, int k, int op, int address, int row, int length);
void SetEntryAux(kvbus::wire::DriverRequest* list, int k, int op, int address, int row, int length,
                 std::int32_t aux);
void SetEntryBytes(kvbus::wire::DriverRequest* list, int k, int op, int address, const void* bytes,
                   int length);
void SetEntryByte(kvbus::wire::DriverRequest* list, int k, int op, int address, std::uint8_t byte);

// One exchange each; 0 when the driver executed the list, -1 on any failure.
int SendSetup(kvbus::wire::DriverRequest* list);
int SendRequest(kvbus::wire::DriverRequest* list);
