#pragma once
// The service's time: seconds since 1970 (UTC) as reports are stamped, the
// pages count their days and upkeep decides what is old. It is the system
// clock unless the operator configured another (to replay months of reports
// in an hour, or to pin a test's day), and everything that asks the time
// asks this one, so no part of the service runs on a clock of its own.
#include <chrono>
#include <cstdint>
#include <string>

namespace tidora::server {

class ServiceClock {
 public:
  // The system clock.
  ServiceClock() = default;
  // Starts at `start` and runs `rate` times as fast as real time (0: stands
  // still).
  ServiceClock(int64_t start, double rate);

  int64_t Now() const;
  bool IsSystem() const { return system_; }

 private:
  bool system_ = true;
  int64_t start_ = 0;
  double rate_ = 1;
  std::chrono::steady_clock::time_point origin_;
};

// "1714567890" (seconds since 1970) or "2024-05-01" / "2024-05-01T12:00:00Z"
// (UTC); false for anything else.
bool ParseClockStart(const std::string& text, int64_t& seconds);

}  // namespace tidora::server
