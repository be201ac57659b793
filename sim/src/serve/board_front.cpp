#include "serve/board_front.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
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

std::filesystem::path ControlPath(const std::filesystem::path& dir, int boardType) {
  return dir / (DeviceName(boardType) + net::kControlSuffix);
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

bool IsSleepRequest(const void* message, std::size_t n, std::uint32_t& ms) {
  const auto* m = static_cast<const std::uint8_t*>(message);
  if (n != wire::kSleepRequestBytes || wire::GetLe32u(m) != wire::kSleepRequest) return false;
  ms = wire::GetLe32u(m + 4);
  return true;
}

std::int32_t BoardFront::Sleep(std::uint32_t ms, int client) {
  // Other clients go on meanwhile; the pause only paces this one.
  if (realPauses_) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  std::lock_guard lock(mutex_);
  const bool moved = board_.AdvanceTime(std::uint64_t{ms} * 1000000u);
  if (tracer_) tracer_->Sleep(client, board_.Time(), ms, moved);
  return moved ? wire::kSleepDone : wire::kSleepNotVirtual;
}

ControlReply BoardFront::Control(std::string_view line, int client, int* watch) {
  if (line.size() > kMaxCommandBytes)
    return {false, "command longer than " + std::to_string(kMaxCommandBytes) + " bytes"};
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

int BoardFront::Connected(bool control) {
  const int client = ++clients_;
  if (tracer_) tracer_->Connection(client, control, true);
  return client;
}

void BoardFront::Disconnected(int client, bool control) {
  if (tracer_) tracer_->Connection(client, control, false);
}

}  // namespace kvbus
