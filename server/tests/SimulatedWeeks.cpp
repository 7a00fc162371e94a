#include "SimulatedWeeks.h"

#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "RealReports.h"
#include "Support.h"

namespace tidora::server::test {

namespace {

int64_t FileBytes(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
}

void Upkeep(Store& store, int64_t now, int64_t keepDays, int64_t& removed) {
  for (;;) {
    Store::Upkeep round = store.Maintain(now, keepDays);
    removed += round.reports;
    if (!round.more) return;
  }
}

}  // namespace

std::string QueryOne(const std::string& location, const std::string& sql) {
  std::string value;
  if (!IsPostgresAddress(location)) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(location.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
          sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0))
        value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return value;
  }
  PGconn* db = PQconnectdb(location.c_str());
  PGresult* result = PQexec(db, sql.c_str());
  ExecStatusType status = PQresultStatus(result);
  if (status == PGRES_TUPLES_OK && PQntuples(result) > 0) value = PQgetvalue(result, 0, 0);
  std::string error = status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK
                          ? ""
                          : std::string(PQresultErrorMessage(result));
  PQclear(result);
  PQfinish(db);
  if (!error.empty()) throw std::runtime_error(sql + ": " + error);
  return value;
}

int64_t DiskBytes(const std::string& location) {
  if (!IsPostgresAddress(location)) return FileBytes(location) + FileBytes(location + "-wal");
  return std::stoll(QueryOne(location, "SELECT pg_database_size(current_database())"));
}

std::vector<WeekFigures> FeedSimulatedWeeks(Store& store, const std::string& location,
                                            const SimulatedPlan& plan) {
  const bool postgres = IsPostgresAddress(location);
  std::vector<WeekFigures> weeks;
  int64_t sent = 0, removed = 0;
  for (int day = 0; day < plan.weeks * 7; ++day) {
    const int64_t midnight = plan.start + day * kSecondsPerDay;
    // Upkeep first, as the background does at any hour: the day's week is
    // there before its reports come.
    Upkeep(store, midnight, plan.keepDays, removed);
    std::atomic<int> next{0};
    std::vector<std::thread> posting;
    for (size_t t = 0; t < plan.threads; ++t)
      posting.emplace_back([&] {
        for (int i; (i = next++) < plan.reportsPerDay;) {
          const size_t seed = static_cast<size_t>(sent + i);
          const size_t user = RealUserOf(seed);
          store.AddReport(RealSizedReport(user, seed),
                          {"1.0.0.1", RealUserId(user),
                           midnight + i * (kSecondsPerDay / plan.reportsPerDay)});
        }
      });
    for (auto& thread : posting) thread.join();
    sent += plan.reportsPerDay;
    FoldAll(store);
    if (day % 7 != 6) continue;
    const int64_t now = midnight + kSecondsPerDay - 1;
    Upkeep(store, now, plan.keepDays, removed);
    if (postgres) QueryOne(location, "VACUUM");
    WeekFigures figures;
    figures.week = day / 7 + 1;
    figures.now = now;
    figures.sent = sent;
    figures.stored = store.ReportCount();
    figures.crowdRows = std::stoll(QueryOne(location, "SELECT COUNT(*) FROM crowd_days")) +
                        std::stoll(QueryOne(location, "SELECT COUNT(*) FROM crowd_users"));
    figures.diskBytes = DiskBytes(location);
    figures.removed = removed;
    removed = 0;
    weeks.push_back(figures);
  }
  return weeks;
}

}  // namespace tidora::server::test
