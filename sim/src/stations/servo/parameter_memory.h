// Where a servo axis keeps its parameters: the working values (what PRM_RD
// and PRM_WR see and the motion uses) and the stored ones (PPRM_RD/PPRM_WR),
// which live in the station's file under the state directory (param_store.h).
// The numbers, sizes and ranges are in parameters.h.
//
// PRM_WR changes the working value only. PPRM_WR stores the value and also
// makes it the working value; working values start from the stored ones. A
// new acc/dec value applies from the next motion command. A write of an
// unknown number, a wrong size or a value out of range changes nothing, as
// does a non-volatile write that cannot be stored on disk.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "stations/servo/param_store.h"
#include "stations/servo/parameters.h"

namespace kvbus::servo {

// The working values the motion and the status view need, in the units they
// use, refreshed whenever one changes.
struct Tuning {
  double gain = 0;  // position loop gain, 1/s
  double torqueLimit = 0, positionedWidth = 0, nearWidth = 0, zeroWidth = 0;
  double plusLimit = 0, minusLimit = 0, accel1 = 0, accel2 = 0, decel1 = 0, decel2 = 0;
  double exPosingDistance = 0, homingDistance = 0;  // after the latch
  bool plusOn = false, minusOn = false;

  struct Ramp {
    double accel, decel;  // units/s^2
  };
  // Frame byte 3 bits 3-4: 0 = first acc/dec pair, 1 = second pair, 2 and 3 =
  // first acceleration with second deceleration.
  Ramp Ramps(std::uint8_t byte3) const {
    const int mode = (byte3 >> 3) & 3;
    return {mode == 1 ? accel2 : accel1, mode == 0 ? decel1 : decel2};
  }

  // A target beyond an enabled soft limit stops at the limit; an axis already
  // beyond it may only move back.
  double ClampToLimits(double from, double target) const {
    if (plusOn && target > plusLimit) target = std::max(plusLimit, std::min(target, from));
    if (minusOn && target < minusLimit) target = std::min(minusLimit, std::max(target, from));
    return target;
  }
};

enum class Bank { kWorking, kStored };

class ParameterMemory {
 public:
  // Starts from the defaults, then from what the station's file holds.
  ParameterMemory(int station, const std::filesystem::path& stateDir);

  const Tuning& Tune() const { return tune_; }
  std::int64_t Working(int number) const;

  // The value's bytes, little-endian; false for an unknown number or another size.
  bool Read(int number, int size, Bank bank, std::uint8_t* out) const;
  // False, and nothing changed, when refused.
  bool Write(int number, int size, const std::uint8_t* bytes, Bank bank);

  // parameters, stored_parameters, parameter_file (and its last error).
  void Describe(nlohmann::json& out) const;

 private:
  using Values = std::array<std::uint32_t, kParamCount>;  // raw, by table index
  void Retune();
  static ParamStore::Values Changed(const Values& memory);
  static nlohmann::json ChangedJson(const Values& memory);

  ParamStore store_;
  ParamStore::LoadState loadState_ = ParamStore::LoadState::kMemoryOnly;
  std::string saveError_;
  Values stored_{}, working_{};
  Tuning tune_;
};

}  // namespace kvbus::servo
