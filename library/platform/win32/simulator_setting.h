// What MVCTRL00_SIMULATOR asks for, and what the simulator's file says: plain
// text rules without a Windows call, so that they are tested everywhere.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "loopback_wire.h"

namespace simulator {

// The variable's name, as the user sets it.
inline constexpr char kVariable[] = "MVCTRL00_SIMULATOR";
// The keyword that means the simulator's own folder (%LOCALAPPDATA%\kvbus).
inline constexpr char kDefaultKeyword[] = "default";

struct Setting {
  enum Kind { kOff, kDefault, kFolder, kMalformed } kind = kOff;
  std::string folder;   // kFolder: the folder as given, without trailing separators
  std::string problem;  // kMalformed: what is wrong with the value
};

// value: the variable's text in UTF-8, or null when it is not set. Unset or
// empty: the driver. "default" (in any case): the simulator's own folder.
// Else an absolute local folder ("C:\Users\me\sim"); anything else is refused.
Setting ParseSetting(const char* value);

// The simulator's own folder under the local application data folder.
std::string DefaultFolder(std::string_view localAppData);

// The simulator's file in folder for the board type: folder\kvbus<T>dv.tcp.
std::string TokenFilePath(std::string_view folder, int boardType);

struct Endpoint {
  std::uint32_t address = 0x7F000001;  // IPv4, host order: 127.0.0.1
  int port = 0;
  char token[KVBUS_TCP_TOKEN_CHARS] = {};
};

// The simulator's file: "PORT TOKEN\n" as kvbus-sim writes it, or
// "ADDRESS:PORT TOKEN\n"; CR LF ends it as well as LF. Returns "" and fills
// out, or says what is wrong: the file then does not lead to a simulator.
// An ADDRESS that is not a loopback one (127.x.x.x) is refused with words of
// its own. The token never appears in what it returns.
std::string ParseTokenFile(std::string_view text, Endpoint& out);

// "127.0.0.1" for the address in host order.
std::string AddressText(std::uint32_t address);

}  // namespace simulator
