#include "board/recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "board/text.h"
#include "platform/platform.h"

namespace kvbus {
namespace {

constexpr std::size_t kBlockRows = 4096;
constexpr std::size_t kMaxBlocks = 64;  // about 25 MB of rows waiting at most
constexpr std::size_t kWriteChunk = 256 * 1024;
constexpr auto kWriterPeriod = std::chrono::milliseconds(100);

template <typename T>
void Number(std::string& out, T v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Names by code, made once: a row must not build a string for its command.
const std::string& NameOf(std::uint8_t code) {
  static const auto names = [] {
    std::array<std::string, 256> n;
    for (int c = 0; c < 256; ++c) n[static_cast<std::size_t>(c)] = CommandName(static_cast<std::uint8_t>(c));
    return n;
  }();
  return names[code];
}

// ",value", or "," alone where the station has no motion.
void MotionField(std::string& out, const MotionSample& m, std::int64_t value) {
  out += ',';
  if (m.valid) Number(out, value);
}

}  // namespace

void FormatRow(const RecordRow& r, std::string& out) {
  const MotionSample& m = r.motion;
  Number(out, r.cycle);
  out += ',';
  Number(out, r.timeUs);
  out += ',';
  Number(out, int{r.station});
  // An I/O station's "command" byte is its first output byte, shown there.
  out += r.io ? ",io," : ",servo,";
  if (!r.io) out += NameOf(r.command);
  MotionField(out, m, m.position);
  MotionField(out, m, m.reference);
  MotionField(out, m, m.speed);
  out += ",0x";
  const std::uint8_t status[2] = {static_cast<std::uint8_t>(r.status >> 8),
                                  static_cast<std::uint8_t>(r.status)};
  AppendHex(out, status, 2);
  out += ',';
  Number(out, r.alarm);
  out += ',';
  if (m.valid) out += m.servoOn ? '1' : '0';
  out += ',';
  if (r.io) {
    AppendHex(out, r.inputs, sizeof r.inputs);
    out += ',';
    AppendHex(out, r.outputs, sizeof r.outputs);
  } else {
    out += ',';
  }
  MotionField(out, m, m.followingError);
  MotionField(out, m, m.referenceSpeed);
  out += '\n';
}

Recorder::Recorder(std::filesystem::path path, std::uint64_t every)
    : path_(std::move(path)), every_(every < 1 ? 1 : every) {
  fd_ = platform::OpenForWrite(path_, false);
  if (fd_ < 0)
    throw std::runtime_error("cannot write " + path_.string() + ": " + std::strerror(errno));
  filling_.reserve(kBlockRows);
  writer_ = std::thread([this] { WriterLoop(); });
}

Recorder::~Recorder() { Finish(); }

void Recorder::Commit() {
  if (filling_.empty()) return;
  std::unique_lock lock(mutex_);
  if (failed_ || closing_) {
    filling_.clear();
    return;
  }
  room_.wait(lock, [this] { return blocks_.size() < kMaxBlocks || failed_; });
  if (failed_) {
    filling_.clear();
    return;
  }
  rows_ += filling_.size();
  if (blocks_.empty() || blocks_.back().size() >= kBlockRows) {
    blocks_.emplace_back().reserve(kBlockRows);
  }
  std::vector<RecordRow>& last = blocks_.back();
  last.insert(last.end(), filling_.begin(), filling_.end());
  filling_.clear();
  const bool full = last.size() >= kBlockRows;
  lock.unlock();
  if (full) wake_.notify_one();
}

void Recorder::Finish() {
  Commit();
  {
    std::lock_guard lock(mutex_);
    if (closing_ && !writer_.joinable()) return;
    closing_ = true;
  }
  wake_.notify_one();
  if (writer_.joinable()) writer_.join();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool Recorder::Failed() {
  std::lock_guard lock(mutex_);
  return failed_;
}

std::string Recorder::Error() {
  std::lock_guard lock(mutex_);
  return error_;
}

std::uint64_t Recorder::Rows() {
  std::lock_guard lock(mutex_);
  return rows_;
}

bool Recorder::WriteAll(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : ENOSPC;
      const std::string why = "recording to " + path_.string() + " stopped after " +
                              std::to_string(bytes_) + " bytes: " + std::strerror(err);
      std::cerr << "kvbus-sim: " << why << std::endl;  // before anyone can see it stopped
      std::lock_guard lock(mutex_);
      failed_ = true;
      error_ = why;
      blocks_.clear();
      room_.notify_all();
      return false;
    }
    done += static_cast<std::size_t>(n);
    bytes_ += static_cast<std::uint64_t>(n);
  }
  return true;
}

// Each batch is written out before the writer sleeps again, so the file is
// never more than one writer period behind the board.
void Recorder::WriterLoop() {
  std::string chunk = kRecordHeader;
  bool ok = WriteAll(chunk);
  chunk.clear();
  const auto flush = [&] {
    ok = ok && WriteAll(chunk);
    chunk.clear();
  };
  std::vector<std::vector<RecordRow>> taken;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, kWriterPeriod, [this] {
        return closing_ || (!blocks_.empty() && blocks_.front().size() >= kBlockRows);
      });
      taken.swap(blocks_);
      room_.notify_all();
      if (taken.empty() && closing_) break;
    }
    for (const auto& block : taken) {
      for (const RecordRow& row : block) {
        if (!ok) break;
        FormatRow(row, chunk);
        if (chunk.size() >= kWriteChunk) flush();
      }
    }
    taken.clear();
    if (!chunk.empty()) flush();
  }
}

}  // namespace kvbus
