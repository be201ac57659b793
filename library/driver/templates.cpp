#include "templates.h"

#include <kvbus/wire.h>

using namespace kvbus::wire;

// clang-format off
const CommandTemplate kCommandTemplate[kTemplateRows] = {
    {0x00, 0x00},                                    //  0 empty
    {kFrameType, kAlmClr},                           //  1
    {kFrameType, kSyncSet},                          //  2
    {kFrameType, kSmon},                             //  3
    {kFrameType, kNop},                              //  4
    {kFrameType, kHold},                             //  5
    {kFrameType, kPosing},                           //  6
    {kFrameType, kBrkOn},                            //  7
    {kFrameType, kBrkOff},                           //  8
    {kFrameType, kFeed},                             //  9
    {kFrameType, kZret},                             // 10
    {kFrameType, kExPosing},                         // 11
    {kFrameType, kSvOn},                             // 12
    {kFrameType, kSvOff},                            // 13
    {kFrameType, kConnect},                          // 14
    {kFrameType, kDisconnect},                       // 15
    {kFrameType, kConfig},                           // 16
    {kFrameType, kSensOn},                           // 17
    {kFrameType, kSensOff},                          // 18
    {kFrameType, kInterpolate},                      // 19
    {kFrameType, kMlockOff},                         // 20
    {kFrameType, kMlockOn},                          // 21
    {kFrameType, kPosSet},                           // 22
    {kFrameType, kPprmRd},                           // 23
    {kFrameType, kPprmWr},                           // 24
    {kFrameType, kPrmRd},                            // 25
    {kFrameType, kPrmWr},                            // 26
    {kFrameType, kAdj, 0, 0, 0, 0x01, 0x00, 0x20, 0x08, 0x10},  // 27 first step
    {kFrameType, kAdj, 0, 0, 0, 0x01, 0x01, 0x20, 0x02},        // 28 second step
    {kFrameType, kAdj, 0, 0, 0, 0x01, 0x01, 0x20, 0x01},        // 29 third step
    {kFrameType, kIdRd, 0, 0, 0, 0x00, 0x00, 0x08},             // 30
};
// clang-format on

std::uint8_t EchoOf(int row) { return kCommandTemplate[row][1]; }
