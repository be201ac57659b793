#include "serve/board_front.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace kvbus {

std::string DeviceName(int boardType) { return "kvbus" + std::to_string(boardType) + "dv"; }

std::filesystem::path ResolveDeviceDir(const std::string& flag) {
  if (!flag.empty()) return flag;
  if (const char* d = std::getenv("KVBUS_DEVICE_DIR"); d && *d) return d;
  return platform::DefaultDeviceDir();
}

std::filesystem::path ResolveStateDir(const std::string& flag) {
  if (!flag.empty()) return flag;
  return platform::DefaultStateDir();
}


int BoardFront::Execute(std::uint32_t controlCode, wire::DriverRequest& list, int client) {
  std::lock_guard lock(mutex_);
  const int result = board_.Execute(controlCode, list);
  ++exchanges_;
  if (tracer_) tracer_->Exchange(client, exchanges_, board_.Time(), controlCode, list, result);
  return result;
}

void BoardFront::Malformed(int client, long bytes) {
  std::lock_guard lock(mutex_);
  ++exchanges_;
  if (tracer_) tracer_->Malformed(client, exchanges_, bytes);
}

ControlReply BoardFront::Control(std::string_view line, int client, int* watch) {
  const std::vector<std::string> words = ControlWords(line);
  ControlReply r;
  std::lock_guard lock(mutex_);
  if (!words.empty() && words[0] == "watch" && ControlByte(line).empty()) {
    int id = 0;
    r = watch ? StartWatch(board_, words, id) : ControlReply{false, "watch is not served on this connection"};
    if (watch) *watch = r.ok ? id : 0;
  } else {
    r = RunControlCommand(board_, line, control_);
  }
  if (tracer_) tracer_->Control(client, board_.Time(), line, r.ok, r.text);
  return r;
}

void BoardFront::Unsubscribe(int watch) {
  std::lock_guard lock(mutex_);
  board_.Unsubscribe(watch);
}

}  // namespace kvbus
