#include "templates.h"

// clang-format off
const CommandTemplate kCommandTemplate[kTemplateRows] = {
    {0x00, 0x00},                                    //  0 empty
    {0x03, 0x06},                                    //  1 ALM_CLR
    {0x03, 0x0D},                                    //  2 SYNC_SET
    {0x03, 0x30},                                    //  3 SMON
    {0x03, 0x00},                                    //  4 NOP
    {0x03, 0x25},                                    //  5 HOLD
    {0x03, 0x35},                                    //  6 POSING
    {0x03, 0x21},                                    //  7 BRK_ON
    {0x03, 0x22},                                    //  8 BRK_OFF
    {0x03, 0x36},                                    //  9 FEED
    {0x03, 0x3A},                                    // 10 ZRET
    {0x03, 0x39},                                    // 11 EX_POSING
    {0x03, 0x31},                                    // 12 SV_ON
    {0x03, 0x32},                                    // 13 SV_OFF
    {0x03, 0x0E},                                    // 14 CONNECT
    {0x03, 0x0F},                                    // 15 DISCONNECT
    {0x03, 0x04},                                    // 16 CONFIG
    {0x03, 0x23},                                    // 17 SENS_ON
    {0x03, 0x24},                                    // 18 SENS_OFF
    {0x03, 0x34},                                    // 19 INTERPOLATE
    {0x03, 0x27},                                    // 20 MLOCK_OFF
    {0x03, 0x26},                                    // 21 MLOCK_ON
    {0x03, 0x20},                                    // 22 POS_SET
    {0x03, 0x1B},                                    // 23 PPRM_RD
    {0x03, 0x1C},                                    // 24 PPRM_WR
    {0x03, 0x01},                                    // 25 PRM_RD
    {0x03, 0x02},                                    // 26 PRM_WR
    {0x03, 0x3E, 0, 0, 0, 0x01, 0x00, 0x20, 0x08, 0x10},  // 27 ADJ, first step
    {0x03, 0x3E, 0, 0, 0, 0x01, 0x01, 0x20, 0x02},        // 28 ADJ, second step
    {0x03, 0x3E, 0, 0, 0, 0x01, 0x01, 0x20, 0x01},        // 29 ADJ, third step
    {0x03, 0x03, 0, 0, 0, 0x00, 0x00, 0x08},              // 30 ID_RD
};
// clang-format on
