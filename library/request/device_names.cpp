/*
 * Each name has 12 characters, so its terminating null exactly fills the slot.
 */
#include "channel.h"

const char kDeviceNames[3][13] = {"", "\\\\.\\kvbus1dv", "\\\\.\\kvbus2dv"};
