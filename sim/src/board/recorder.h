// A recording of the stations over time: CSV, one row per station per
// recorded cycle. The board fills rows while it catches up; a writer thread
// of its own formats and writes them, so a slow or full disk never holds up
// an exchange for longer than it takes to hand the rows over.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "stations/station.h"

namespace kvbus {

struct RecordRow {
  std::uint64_t cycle = 0;
  std::uint64_t timeUs = 0;  // simulated time since the board started
  std::uint8_t station = 0;
  bool io = false;
  std::uint8_t command = 0;  // code of the last frame taken
  std::uint16_t status = 0;
  int alarm = 0;
  MotionSample motion;       // servo axes
  std::uint8_t inputs[16] = {};   // I/O stations
  std::uint8_t outputs[16] = {};
};

// The CSV line of a row, with its newline (board/recording_format.h).
void FormatRow(const RecordRow& row, std::string& out);

class Recorder {
 public:
  // Creates or truncates `path`. Throws std::runtime_error("cannot write
  // PATH: reason") when it cannot be opened; nothing is started then.
  Recorder(std::filesystem::path path, std::uint64_t every);
  ~Recorder();  // Finish()
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::uint64_t Every() const { return every_; }

  // A row to fill; it goes to the writer with the next Commit.
  RecordRow& Add() { return filling_.emplace_back(); }
  // Hands the rows added so far to the writer. Waits only while the writer
  // is far behind (nothing is dropped); after a failure it just discards.
  void Commit();
  // Writes everything committed and closes the file; idempotent.
  void Finish();

  bool Failed();
  std::string Error();    // why writing stopped; empty while it goes on
  std::uint64_t Rows();   // rows committed so far

 private:
  void WriterLoop();
  bool WriteAll(const std::string& text);

  const std::filesystem::path path_;
  const std::uint64_t every_;
  int fd_ = -1;
  std::vector<RecordRow> filling_;  // the board's side only

  std::mutex mutex_;
  std::condition_variable wake_, room_;
  std::vector<std::vector<RecordRow>> blocks_;  // committed, not yet written
  bool closing_ = false;
  bool failed_ = false;
  std::string error_;
  std::uint64_t rows_ = 0;
  std::uint64_t bytes_ = 0;    // by the writer
  std::thread writer_;
};

}  // namespace kvbus
