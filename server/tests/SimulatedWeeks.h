#pragma once
// Months of reports in seconds: a store fed real-sized reports day by
// simulated day, with the service's upkeep and fold run as the background
// would run them on each of those days, and its disk use taken at the end
// of every week. Shared by the retention test and its benchmark.
#include <cstdint>
#include <string>
#include <vector>

#include "Store.h"

namespace tidora::server::test {

struct SimulatedPlan {
  int64_t start = 1714521600;  // 2024-05-01 00:00 UTC, the first day's midnight
  int weeks = 12;
  int reportsPerDay = 10;
  int64_t keepDays = kDefaultKeepDays;
  size_t threads = 4;  // posting at once, as concurrent requests would
};

struct WeekFigures {
  int week = 0;              // 1 for the end of the first week
  int64_t now = 0;           // the service's time then
  int64_t sent = 0;          // reports sent so far
  int64_t stored = 0;        // reports the store holds
  int64_t crowdRows = 0;     // rows of both crowd tables
  int64_t diskBytes = 0;     // what the database takes on disk
  int64_t removed = 0;       // reports upkeep removed that week
};

// Feeds the store at `location` (of `backend`, already opened as `store`).
// On PostgreSQL a plain VACUUM ends each week, as autovacuum would have run
// in a real one.
std::vector<WeekFigures> FeedSimulatedWeeks(Store& store, const std::string& location,
                                            const SimulatedPlan& plan);

// The database's size on disk: an SQLite file with its write-ahead log, or
// pg_database_size of a PostgreSQL database.
int64_t DiskBytes(const std::string& location);

// Runs one query and returns its first column of its first row ("" if none).
std::string QueryOne(const std::string& location, const std::string& sql);

}  // namespace tidora::server::test
