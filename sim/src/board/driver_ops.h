// The driver's own operations, ops 3 to 18: synchronized positioning
// (deposits), the interpolation store and its feed, and the I/O stations'
// set-up and inputs. They own the stores; the stations they reach through the
// scheduler, which also runs the feed at every boundary.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>

#include "board/memory.h"
#include "board/scheduler.h"
#include "board/stores.h"

namespace kvbus {

class DriverOps final : public BoundaryFeed {
 public:
  // One entry of a driver op (any op but a read or a write); its status.
  std::int32_t Run(wire::TransferEntry& e, StationScheduler& stations, BoardMemory& memory);

  // Every queue, feed and deposit gone.
  void Reset();

  // "interpolation" of the status document, and a servo axis's queued, feed and deposit.
  void Describe(nlohmann::json& doc) const;
  void DescribeAxis(int s, nlohmann::json& out) const;

  const std::uint32_t& Feeding() const override { return ip_.Feeding(); }
  std::uint32_t WriteFrames(BoardMemory& memory) override;

 private:
  InterpolationStore ip_;
  DepositStore deposits_;
};

}  // namespace kvbus
