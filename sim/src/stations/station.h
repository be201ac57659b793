// A device on the motion network as the board sees it. The board owns the
// timing: it hands a station each frame written to its command area at the
// next cycle boundary (Take), advances the station's own motion in whole
// cycles (Advance), and copies Response() into the station's response area at
// every boundary. Because publishing comes before taking within one boundary,
// the answer to a frame is visible from the boundary after the one that took it.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace kvbus {

// What a recording or a live subscriber keeps of a servo axis at one cycle boundary; stations
// without motion leave it as it is.
struct MotionSample {
  bool valid = false;
  std::int64_t position = 0;   // feedback, reference units
  std::int64_t reference = 0;
  std::int64_t speed = 0;      // feedback, units/s
  bool servoOn = false;
  std::int64_t followingError = 0;  // reference - feedback, as monitor code 2 shows it
  std::int64_t referenceSpeed = 0;  // units/s
};

class Station {
 public:
  virtual ~Station() = default;

  virtual const char* Kind() const = 0;  // "servo" or "io"

  // The 16-byte frame now at the start of the command area, taken at `cycle`.
  virtual void Take(const std::uint8_t frame[16], std::uint64_t cycle) = 0;

  // True when the board may call Take(frame, cycle) late: not at the boundary
  // itself but just before the station is next advanced, looked at or
  // changed, so that nothing of the station happens in between. Such a
  // station's Take first runs it up to `cycle` itself (as Advance would), so
  // the board advances it only before it is looked at or changed. Only a
  // station with effects outside this interface (a test's log) needs false.
  virtual bool TakesLazily() const { return false; }

  // Runs n cycles of the station's own behaviour, ending at cycle `to`.
  // Must be O(1) when nothing moves: idle time is caught up in one call.
  virtual void Advance(std::uint64_t n, std::uint64_t to) = 0;

  // The 17 bytes the station answers with right now.
  virtual void Response(std::uint8_t out[17]) const = 0;

  // Station-specific keys of the status document (servo: servo_on, position, ...).
  virtual void Describe(nlohmann::json& out) const = 0;

  virtual bool Connected() const = 0;
  virtual int Alarm() const = 0;
  virtual int StatusWord() const = 0;

  // Control-interface hooks; false where the station has no such thing.
  virtual bool RaiseAlarm(int /*code*/) { return false; }
  // The cause of the alarm went away: the alarm is gone, nothing else changes.
  virtual bool ClearAlarm() { return false; }
  // For recordings: cheap, no allocation (called at every recorded cycle).
  virtual void Sample(MotionSample& /*out*/) const {}
  virtual bool FireLatch(std::uint64_t /*cycle*/) { return false; }
  virtual bool SetInput(int /*byte 0..15*/, int /*value*/) { return false; }
  // The 16 input bytes that op 15 returns.
  virtual bool Inputs(std::uint8_t /*out*/[16]) const { return false; }
  // Set when the board opens the station (op 18 for I/O, CONNECT for servo is a frame).
  virtual void Setup() {}
  // The communication cycle period (500, 1000 or 2000 us); the board calls it
  // whenever its cycle register changes. Servo axes turn it into time.
  virtual void SetCyclePeriodUs(int /*us*/) {}
};

// A servo amplifier; its non-volatile parameters live under stateDir.
std::unique_ptr<Station> MakeServoAxis(int station, const std::filesystem::path& stateDir);
// An I/O station with 16 input and 16 output bytes.
std::unique_ptr<Station> MakeIoStation(int station);

}  // namespace kvbus
