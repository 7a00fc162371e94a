#include "Store.h"

#include <cstdio>

#include "PostgresStore.h"
#include "Settings.h"
#include "SqliteStore.h"

namespace tidora::server {

void LogFoldFault(int64_t tries, const std::string& reason) {
  if (tries < Store::kFoldTries)
    std::fprintf(stderr, "tidora-server: a report failed to fold (try %lld of %d), will try it alone: %s\n",
                 static_cast<long long>(tries), Store::kFoldTries, reason.c_str());
  else
    std::fprintf(stderr, "tidora-server: a report failed to fold %lld times, set aside: %s\n",
                 static_cast<long long>(tries), reason.c_str());
}

Store::Upkeep LogUpkeepWaited(Store::Upkeep upkeep) {
  std::fprintf(stderr, "tidora-server: upkeep waited %lld s on a fold, will try again\n",
               static_cast<long long>(Store::kFoldWait.count()));
  upkeep.more = true;
  return upkeep;
}

EntryDays::EntryDays(int64_t sinceDay, int64_t today, size_t weeks)
    : sinceDay_(sinceDay), today_(today), firstWeekDay_(today - static_cast<int64_t>(weeks) * 7 + 1) {
  stats_.weekly.assign(weeks, 0);
  stats_.fromDay = firstWeekDay_;
}

void EntryDays::Add(int64_t day, int64_t users, int64_t reports, int64_t told, int64_t off) {
  if (stats_.reports == 0 && reports > 0) stats_.firstDay = day;
  if (reports > 0) stats_.lastDay = day;
  stats_.users += users;
  stats_.reports += reports;
  stats_.switchKnown += told;
  stats_.switchedOff += off;
  if (day >= sinceDay_) stats_.recentUsers += users;
  if (day >= firstWeekDay_ && day <= today_)
    stats_.weekly[static_cast<size_t>((day - firstWeekDay_) / 7)] += reports;
}

bool IsPostgresAddress(const std::string& location) {
  return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

std::unique_ptr<Store> OpenStore(const std::string& location, const StoreOptions& options) {
  if (IsPostgresAddress(location)) return std::make_unique<PostgresStore>(location, options);
  return std::make_unique<SqliteStore>(location, options);
}

std::unique_ptr<Store> OpenStore(const std::string& location, size_t connections) {
  StoreOptions options;
  options.connections = connections;
  return OpenStore(location, options);
}

bool ApplySettings(Store& store, const std::string& fileText,
                   const std::vector<std::string>& assignments, std::string& error) {
  std::vector<std::pair<std::string, std::string>> changes;
  if (!CollectSettings(fileText, assignments, changes, error)) return false;
  store.ChangeSettings(changes);
  return true;
}

}  // namespace tidora::server
