#pragma once
// The periodic check for a program update: every 3 hours from the start-up, on the periodic
// task thread. A run that started no installer puts the GUI's state line back.
#include <cstdint>

#include "runtime/cronthread.h"

class updatetask : public crontask {
 public:
  static constexpr std::uint64_t kIntervalUs = 10800000000ULL;
  explicit updatetask(std::uint64_t interval_us = kIntervalUs, std::int32_t remaining_runs = 0)
      : crontask(interval_us, remaining_runs) {}
  void run() override;
};
