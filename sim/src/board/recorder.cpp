#include "board/recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "board/recording_format.h"
#include "board/text.h"
#include "platform/platform.h"

namespace kvbus {
namespace {

constexpr std::size_t kBlockRows = 4096;
constexpr std::size_t kMaxBlocks = 64;  // about 25 MB of rows waiting at most
constexpr std::size_t kWriteChunk = 256 * 1024;
constexpr auto kWriterPeriod = std::chrono::milliseconds(100);

// Names by code, made once: a row must not build a string for its command.
const std::string& NameOf(std::uint8_t code) {
  static const auto names = [] {
    std::array<std::string, 256> n;
    for (int c = 0; c < 256; ++c) n[static_cast<std::size_t>(c)] = CommandName(static_cast<std::uint8_t>(c));
    return n;
  }();
  return names[code];
}

}  // namespace

void FormatRow(const RecordRow& r, std::string& out) {
  const MotionSample& m = r.motion;
  recording::Fields f;
  f.cycle = r.cycle;
  f.timeUs = r.timeUs;
  f.station = r.station;
  f.io = r.io;
  // An I/O station's "command" byte is its first output byte, shown there.
  if (!r.io) f.command = NameOf(r.command);
  f.motion = m.valid;
  f.position = m.position;
  f.reference = m.reference;
  f.speed = m.speed;
  f.servoOn = m.servoOn;
  f.followingError = m.followingError;
  f.referenceSpeed = m.referenceSpeed;
  f.status = r.status;
  f.alarm = r.alarm;
  char inputs[2 * sizeof r.inputs], outputs[2 * sizeof r.outputs];
  if (r.io) {
    HexInto(inputs, r.inputs, sizeof r.inputs);
    HexInto(outputs, r.outputs, sizeof r.outputs);
    f.inputs = {inputs, sizeof inputs};
    f.outputs = {outputs, sizeof outputs};
  }
  recording::AppendRow(f, out);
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
  // Holds the board back while 64 blocks wait. The writer signals room after each swap, and a
  // write error ends the wait too.
  room_.wait(lock, [this] { return blocks_.size() < kMaxBlocks || failed_; });
  if (failed_) {
    filling_.clear();
    return;
  }
  rows_ += filling_.size();
  // Small commits share the last block until it holds 4096 rows. A commit is never split, so a
  // block can run over: 4090 rows plus 10 make 4100.
  if (blocks_.empty() || blocks_.back().size() >= kBlockRows) {
    blocks_.emplace_back().reserve(kBlockRows);
  }
  std::vector<RecordRow>& last = blocks_.back();
  last.insert(last.end(), filling_.begin(), filling_.end());
  filling_.clear();
  const bool full = last.size() >= kBlockRows;
  lock.unlock();
  // A partly filled block wakes nobody; the writer finds it when its period of 100 ms runs out.
  if (full) wake_.notify_one();
}

void Recorder::Finish() {
  Commit();
  {
    std::lock_guard lock(mutex_);
    // A repeated call ends here, once the writer has been joined and the file closed.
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
  // Counted at commit, so after a write error it can exceed the rows in the file.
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
  std::string chunk(recording::kHeaderLine);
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
