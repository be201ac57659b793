/*
 * Keeps two arrays of raw values by table index, stored and working, and a Tuning derived from the
 * working one. The constructor lays the station's file over the defaults and copies the result to
 * the working values. Write checks a value, saves it first if it is for the stored bank, then
 * updates memory and calls Retune, so Tune matches the working values. Just the values that differ
 * from their defaults reach the file and the status document.
 */
#include "stations/servo/parameter_memory.h"

#include <algorithm>
#include <cstdio>

namespace kvbus::servo {

ParameterMemory::ParameterMemory(int station, const std::filesystem::path& stateDir) : store_(stateDir, station) {
  for (int i = 0; i < kParamCount; ++i) {
    const ParamInfo& p = ParamAt(i);
    stored_[static_cast<std::size_t>(i)] = RawValue(p, p.defaultValue);
  }
  ParamStore::Values file;
  loadState_ = store_.Load(file);
  for (const auto& [number, raw] : file) {
    const ParamInfo* p = FindParam(number);
    // An unknown number or an out-of-range value is skipped on its own; that parameter keeps its
    // default and the rest of the file still counts.
    if (!p) continue;
    const std::int64_t v = TypedValue(*p, raw);
    if (v >= p->min && v <= p->max) stored_[static_cast<std::size_t>(ParamIndex(number))] = raw;
  }
  working_ = stored_;
  Retune();
}

// The number must be one FindParam knows, as its result is dereferenced unchecked.
std::int64_t ParameterMemory::Working(int number) const {
  return TypedValue(*FindParam(number), working_[static_cast<std::size_t>(ParamIndex(number))]);
}

bool ParameterMemory::Read(int number, int size, Bank bank, std::uint8_t* out) const {
  const ParamInfo* p = FindParam(number);
  if (!p || size != p->size) return false;
  const std::uint32_t raw = (bank == Bank::kStored ? stored_ : working_)[static_cast<std::size_t>(ParamIndex(number))];
  // Low byte first: 0x012C at size 2 gives 2C 01.
  for (int b = 0; b < size; ++b) out[b] = static_cast<std::uint8_t>(raw >> (8 * b));
  return true;
}

bool ParameterMemory::Write(int number, int size, const std::uint8_t* bytes, Bank bank) {
  const ParamInfo* p = FindParam(number);
  if (!p || size != p->size) return false;
  const auto index = static_cast<std::size_t>(ParamIndex(number));
  std::uint32_t raw = 0;
  for (int b = 0; b < size; ++b) raw |= static_cast<std::uint32_t>(bytes[b]) << (8 * b);
  // The range is checked on the typed value, so a four-byte FFFFFFFF is compared as -1.
  const std::int64_t value = TypedValue(*p, raw);
  if (value < p->min || value > p->max) return false;
  if (bank == Bank::kStored) {
    // The change is made on a copy, and the file is rewritten from the full set; stored_ takes it
    // over once Save has succeeded.
    Values stored = stored_;
    stored[index] = raw;
    std::string error;
    if (!store_.Save(Changed(stored), &error)) {
      saveError_ = error;
      return false;
    }
    saveError_.clear();
    stored_ = stored;
  }
  working_[index] = raw;
  Retune();
  return true;
}

void ParameterMemory::Retune() {
  auto d = [this](int number) { return static_cast<double>(Working(number)); };
  tune_.gain = d(kPrmPositionGain);
  tune_.torqueLimit = d(kPrmTorqueLimit);
  tune_.positionedWidth = d(kPrmPositionedWidth);
  tune_.nearWidth = d(kPrmNearWidth);
  tune_.zeroWidth = d(kPrmZeroWidth);
  tune_.plusLimit = d(kPrmPlusLimit);
  tune_.minusLimit = d(kPrmMinusLimit);
  // Bit 0 enables the plus limit and bit 1 the minus limit, so 3 enables both.
  tune_.plusOn = Working(kPrmSoftLimitOn) & 1;
  tune_.minusOn = Working(kPrmSoftLimitOn) & 2;
  tune_.accel1 = d(kPrmAccel1) * kAccelUnit;
  tune_.accel2 = d(kPrmAccel2) * kAccelUnit;
  tune_.decel1 = d(kPrmDecel1) * kAccelUnit;
  tune_.decel2 = d(kPrmDecel2) * kAccelUnit;
  tune_.exPosingDistance = d(kPrmExPosingDistance);
  tune_.homingDistance = d(kPrmHomingDistance);
}

void ParameterMemory::Describe(nlohmann::json& out) const {
  out["parameters"] = ChangedJson(working_);
  out["stored_parameters"] = ChangedJson(stored_);
  // This is the state found at construction; later saves do not alter it.
  out["parameter_file"] = ToString(loadState_);
  if (!saveError_.empty()) out["parameter_file_error"] = saveError_;
}

// Values that differ from the defaults, for the status document and the file.
ParamStore::Values ParameterMemory::Changed(const Values& memory) {
  ParamStore::Values out;
  for (int i = 0; i < kParamCount; ++i) {
    const ParamInfo& p = ParamAt(i);
    // A value set back to its default drops out of the file, and the constructor fills it in again
    // from the table.
    if (memory[static_cast<std::size_t>(i)] != RawValue(p, p.defaultValue)) out[p.number] = memory[static_cast<std::size_t>(i)];
  }
  return out;
}

nlohmann::json ParameterMemory::ChangedJson(const Values& memory) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [number, raw] : Changed(memory)) {
    char key[16];
    std::snprintf(key, sizeof key, "0x%03X", static_cast<unsigned>(number));
    out[key] = TypedValue(*FindParam(number), raw);
  }
  return out;
}

}  // namespace kvbus::servo
