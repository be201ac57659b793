// kvbus-sim over loopback TCP (sim/src/serve/loopback_wire.h), for a Windows
// program without the board: taken only when MVCTRL00_SIMULATOR asks for it,
// never because the driver is missing.
#pragma once
#include <cstdint>
#include <string>

#include <kvbus/wire.h>

namespace simulator {

enum class Choice {
  kDriver,     // MVCTRL00_SIMULATOR is not set, or empty
  kSimulator,  // the file of the simulator to reach is known
  kRefused,    // the setting is malformed or leads nowhere; the reason is recorded
};

// Reads MVCTRL00_SIMULATOR for an open of the board type. kSimulator: file
// is the simulator's file (kvbus<T>dv.tcp) in the folder the setting names.
Choice Choose(int boardType, std::wstring& file);

// One connection to the simulator whose file it was opened with; a lost one
// is made again on the next exchange, from the file as it is then (a
// restarted simulator has a new port and token). Its caller runs one call
// at a time. Every failure records its reason.
class Connection {
 public:
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { Close(); }

  // Reads the file, connects and presents the token. false: refused.
  bool Open(const std::wstring& file, int boardType);
  // 0: the simulator executed the list; -1: it failed, or refused it.
  int Exchange(std::uint32_t controlCode, kvbus::wire::DriverRequest* list);
  // Asks the simulator to let ms pass on its virtual clock (the sleep
  // request of loopback_wire.h): true when it has, false when the caller is to
  // sleep itself. A simulator on the wall clock is asked once per connection.
  bool Sleep(std::uint32_t ms);
  void Close();

 private:
  bool Connect();
  void Drop();

  std::wstring file_;
  std::string fileText_;  // the file's path in UTF-8, for reasons
  int boardType_ = 0;
  int port_ = 0;
  std::uint32_t address_ = 0;
  std::uintptr_t socket_ = ~std::uintptr_t{0};  // a SOCKET; INVALID_SOCKET while down
  // Who lets a pause pass: asked once per connection, unless the simulator
  // did not know the request (kNever, for the rest of the process).
  enum class Sleeper { kAsk, kSimulator, kSelf, kNever } sleeper_ = Sleeper::kAsk;
  bool winsock_ = false;                        // WSAStartup succeeded
};

}  // namespace simulator
