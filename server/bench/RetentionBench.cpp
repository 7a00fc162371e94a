// Disk use under retention: each back end fed real-sized reports day by
// simulated day for months (SimulatedWeeks.h), with upkeep and folding as
// the background runs them, keeping the default 120 days. Prints the
// reports held, the crowd rows and the disk use every four weeks, and how
// much the disk grew between the week the kept days were first full and
// the last week, beside how many more reports were sent meanwhile. Loopback
// only; a PostgreSQL server of its own is started and stopped.
//
//   RetentionBench [--per-day N] [--weeks N] [--keep-days N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "RealReports.h"
#include "SimulatedWeeks.h"
#include "Support.h"

using namespace tidora::server;
using namespace tidora::server::test;

namespace {

void Run(Backend backend, const SimulatedPlan& plan) {
  StorePlace place(backend);
  auto store = OpenStore(place.Location());
  auto started = std::chrono::steady_clock::now();
  auto weeks = FeedSimulatedWeeks(*store, place.Location(), plan);
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("\n%s: %d reports a day for %d weeks, kept %lld days (%.0f s)\n",
              BackendName(backend), plan.reportsPerDay, plan.weeks,
              static_cast<long long>(plan.keepDays), seconds);
  std::printf("| week | sent | stored | crowd rows | disk MiB |\n|---|---|---|---|---|\n");
  for (const auto& w : weeks)
    if (w.week % 4 == 0 || w.week == plan.weeks)
      std::printf("| %d | %lld | %lld | %lld | %.1f |\n", w.week, static_cast<long long>(w.sent),
                  static_cast<long long>(w.stored), static_cast<long long>(w.crowdRows),
                  w.diskBytes / 1048576.0);
  // The first week whose end sees the kept days full of reports.
  const size_t full = static_cast<size_t>((plan.keepDays + 6) / 7);
  if (full < weeks.size()) {
    const WeekFigures& a = weeks[full];
    const WeekFigures& b = weeks.back();
    std::printf("from week %d to %d: sent %.2fx, stored %.2fx, disk %.2fx\n", a.week, b.week,
                static_cast<double>(b.sent) / a.sent, static_cast<double>(b.stored) / a.stored,
                static_cast<double>(b.diskBytes) / a.diskBytes);
  }
  // A deletion request for the most frequent sender, on the full database.
  const std::string user = RealUserId(RealUserOf(0));
  started = std::chrono::steady_clock::now();
  const int64_t removed = store->ForgetUser(user);
  std::printf("forgetting one user's %lld reports: %.0f ms\n", static_cast<long long>(removed),
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                  .count());
}

}  // namespace

int main(int argc, char** argv) {
  SimulatedPlan plan;
  plan.reportsPerDay = 30;
  plan.weeks = 30;
  for (int i = 1; i + 1 < argc; i += 2) {
    const long value = std::atol(argv[i + 1]);
    if (value <= 0) continue;
    if (!std::strcmp(argv[i], "--per-day")) plan.reportsPerDay = static_cast<int>(std::min(value, 2000L));
    else if (!std::strcmp(argv[i], "--weeks")) plan.weeks = static_cast<int>(std::min(value, 104L));
    else if (!std::strcmp(argv[i], "--keep-days")) plan.keepDays = std::min(value, 3650L);
  }
  Run(Backend::Sqlite, plan);
  PostgresServer postgres;
  Run(Backend::Postgres, plan);
  return 0;
}
