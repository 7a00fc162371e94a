// Keeping only what the service should: a store fed real-sized reports for
// simulated months holds the kept days' reports and no older ones, crowd
// rows of no day a page shows go, and its disk use stops growing once the
// window is full. A PostgreSQL database of the version before weekly
// partitions moves its reports into them as it opens.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "SimulatedWeeks.h"
#include "Support.h"

namespace tidora::server::test {
namespace {

class RetentionTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (!StorePlace::Available(GetParam()))
      GTEST_SKIP() << BackendName(GetParam()) << " is not available to this run";
    place_ = std::make_unique<StorePlace>(GetParam());
  }
  std::unique_ptr<StorePlace> place_;
};

TEST_P(RetentionTest, DiskUseLevelsOffOnceTheKeptDaysAreFull) {
  SimulatedPlan plan;
  plan.keepDays = 28;
  plan.weeks = 14;
  plan.reportsPerDay = 12;
  auto store = OpenStore(place_->Location());
  auto weeks = FeedSimulatedWeeks(*store, place_->Location(), plan);
  ASSERT_EQ(weeks.size(), 14u);

  std::printf("%s, %lld reports a day, kept %lld days:\n", BackendName(GetParam()),
              static_cast<long long>(plan.reportsPerDay), static_cast<long long>(plan.keepDays));
  std::printf("week  sent  stored  removed  crowd rows  disk KiB\n");
  for (const auto& w : weeks)
    std::printf("%4d %5lld %7lld %8lld %11lld %9lld\n", w.week, static_cast<long long>(w.sent),
                static_cast<long long>(w.stored), static_cast<long long>(w.removed),
                static_cast<long long>(w.crowdRows), static_cast<long long>(w.diskBytes / 1024));

  const int64_t kept = plan.keepDays * plan.reportsPerDay;
  // SQLite removes to the day; PostgreSQL a week at a time, once all of it
  // is older than the kept days.
  const int64_t most = GetParam() == Backend::Sqlite ? kept : kept + 7 * plan.reportsPerDay;
  for (const auto& w : weeks) {
    if (w.week * 7 < plan.keepDays) {
      EXPECT_EQ(w.stored, w.sent) << "week " << w.week;
      continue;
    }
    EXPECT_GE(w.stored, kept) << "week " << w.week;
    EXPECT_LE(w.stored, most) << "week " << w.week;
  }
  const int64_t now = weeks.back().now;
  const int64_t keepFrom = DayOf(now) - plan.keepDays + 1;
  EXPECT_GE(std::stoll(QueryOne(place_->Location(), "SELECT MIN(received) FROM reports")),
            GetParam() == Backend::Sqlite ? keepFrom * kSecondsPerDay
                                          : (keepFrom - 7) * kSecondsPerDay);
  // Crowd rows go with the reports they came from (here the shorter bound).
  const int64_t crowdFrom = std::max(CrowdKeepStartDay(now), keepFrom);
  EXPECT_GE(std::stoll(QueryOne(place_->Location(), "SELECT MIN(day) FROM crowd_days")), crowdFrom);
  EXPECT_GE(std::stoll(QueryOne(place_->Location(), "SELECT MIN(day) FROM crowd_users")), crowdFrom);

  // Twice the reports sent since the window filled, and the disk holds
  // what it held then, give or take what a week's churn leaves.
  const WeekFigures& full = weeks[6];
  EXPECT_GT(weeks.back().sent, 2 * full.sent - full.sent / 2);
  EXPECT_LE(weeks.back().diskBytes, full.diskBytes * 5 / 4)
      << "week 7: " << full.diskBytes << " bytes, week 14: " << weeks.back().diskBytes;
  EXPECT_EQ(store->IntegrityCheck(), "ok");
}

// The program on a configured clock: what it stamps on a report it takes,
// and what its background upkeep removes (reports and holds), follow that
// clock, not the machine's.
TEST_P(RetentionTest, TheProgramKeepsTimeByItsConfiguredClock) {
  const int64_t june = 19875 * kSecondsPerDay;  // 2024-06-01
  std::string old, recent;
  {
    auto store = OpenStore(place_->Location());
    old = store->AddReport(SampleReport(1), {"1.0.0.1", "U1", june - 40 * kSecondsPerDay});
    recent = store->AddReport(SampleReport(2), {"1.0.0.1", "U2", june - 20 * kSecondsPerDay});
    store->RecordHold("1.0.0.1", june - 40 * kSecondsPerDay);
    store->RecordHold("1.0.0.1", june - 20 * kSecondsPerDay);
  }
  ServerProcess server({"--db", place_->Location(), "--clock", "2024-06-01", "--clock-rate", "0",
                        "--keep-days", "30"});
  httplib::Client client("127.0.0.1", server.Port());
  auto reply = client.Post("/report.php", {{"User-Union", "U3"}, {"User-Version", "1.0.0.1"}},
                           WriteReport(SampleReport(3)), "application/json");
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 200) << reply->body;
  const std::string id = reply->body.substr(7, 24);  // {"pk":"<24>"}

  auto store = OpenStore(place_->Location());
  auto stored = store->LoadReport(id);
  ASSERT_TRUE(stored) << reply->body;
  EXPECT_EQ(stored->origin.received, june);
  // Upkeep runs at start on the instance that folds.
  for (int tries = 0; tries < 100 && store->LoadReport(old); ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(store->LoadReport(old));
  EXPECT_TRUE(store->LoadReport(recent));
  EXPECT_EQ(store->HoldCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, RetentionTest,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                           return std::string(BackendName(info.param));
                         });

// What the schema was before weeks: one table of reports with an identity
// id, a unique report id and foreign keys from the older record tables.
constexpr const char* kUnpartition = R"sql(
CREATE TABLE kept AS SELECT * FROM reports;
DROP TABLE reports;
CREATE TABLE reports(
  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  pk text NOT NULL UNIQUE,
  received bigint NOT NULL,
  version text NOT NULL,
  user_id text NOT NULL,
  mem_old bigint NOT NULL,
  mem_new bigint NOT NULL,
  mem_total bigint NOT NULL,
  body bytea);
INSERT INTO reports OVERRIDING SYSTEM VALUE SELECT * FROM kept;
SELECT setval(pg_get_serial_sequence('reports', 'id'), (SELECT MAX(id) FROM reports));
DROP TABLE kept;
CREATE INDEX reports_received ON reports(received);
CREATE INDEX reports_freed ON reports((mem_new - mem_old), received);
ALTER TABLE processes ADD FOREIGN KEY(report) REFERENCES reports(id);
ALTER TABLE startups ADD FOREIGN KEY(report) REFERENCES reports(id);
ALTER TABLE installs ADD FOREIGN KEY(report) REFERENCES reports(id);
DROP INDEX crowd_days_day;
DROP INDEX crowd_users_day;
DROP INDEX IF EXISTS crowd_freed;
DROP INDEX IF EXISTS holds_received;
ALTER TABLE fold_queue DROP COLUMN IF EXISTS tries;
DROP TABLE IF EXISTS fold_set_aside;
UPDATE schema_steps SET steps = 3;
)sql";

// Every crowd row, as one text, to compare two PostgreSQL databases.
std::string CrowdText(const std::string& location) {
  return QueryOne(location,
                  "SELECT string_agg(concat_ws('|', kind, key, sub, day, users, reports, told, off),"
                  " ',' ORDER BY kind, key, sub, day) FROM crowd_days") +
         QueryOne(location,
                  "SELECT string_agg(concat_ws('|', kind, key, sub, user_id, day), ','"
                  " ORDER BY kind, key, sub, user_id) FROM crowd_users");
}

TEST(PostgresWeeks, AnUnpartitionedDatabaseMovesIntoWeeksAsItOpens) {
  if (!StorePlace::Available(Backend::Postgres)) GTEST_SKIP() << "no PostgreSQL in this run";
  StorePlace place(Backend::Postgres), fresh(Backend::Postgres);
  const int64_t day = 19844;  // 2024-05-01
  // Five weeks apart, so that each has a week of its own.
  auto origin = [&](size_t seed) {
    return ReportOrigin{"1.0.0.1", "U" + std::to_string(seed % 3),
                        (day - 35 * int64_t(seed)) * kSecondsPerDay};
  };
  std::vector<std::string> ids;
  {
    auto store = OpenStore(place.Location());
    for (size_t seed = 0; seed < 6; ++seed) ids.push_back(store->AddReport(SampleReport(seed), origin(seed)));
    store->Fold(3);  // half counted, half waiting
  }
  QueryOne(place.Location(), kUnpartition);
  ASSERT_EQ(QueryOne(place.Location(),
                     "SELECT COUNT(*) FROM pg_inherits WHERE inhparent = 'reports'::regclass"),
            "0");

  auto store = OpenStore(place.Location());
  for (size_t seed = 0; seed < ids.size(); ++seed) {
    auto stored = store->LoadReport(ids[seed]);
    ASSERT_TRUE(stored) << seed;
    EXPECT_TRUE(stored->report == SampleReport(seed));
    EXPECT_EQ(stored->origin.received, origin(seed).received);
  }
  // A week for each, and the one for reports of no week; new reports take
  // ids after the old ones.
  EXPECT_EQ(QueryOne(place.Location(),
                     "SELECT COUNT(*) FROM pg_inherits WHERE inhparent = 'reports'::regclass"),
            "7");
  const std::string newest = store->AddReport(SampleReport(9), {"", "U9", day * kSecondsPerDay});
  EXPECT_EQ(QueryOne(place.Location(), "SELECT id FROM reports WHERE pk = '" + newest + "'"), "7");

  // Counted (what was waiting, and whatever the upgrade counts again) as in
  // a database that never moved.
  FoldAll(*store);
  {
    auto other = OpenStore(fresh.Location());
    for (size_t seed = 0; seed < 6; ++seed) other->AddReport(SampleReport(seed), origin(seed));
    other->AddReport(SampleReport(9), {"", "U9", day * kSecondsPerDay});
    FoldAll(*other);
  }
  EXPECT_EQ(CrowdText(place.Location()), CrowdText(fresh.Location()));

  // Upkeep at 120 days drops the weeks of the two oldest (140 and 175 days
  // back) and makes the weeks around its day.
  while (store->Maintain(day * kSecondsPerDay, kDefaultKeepDays).more) {
  }
  EXPECT_EQ(store->ReportCount(), 5);
  EXPECT_FALSE(store->LoadReport(ids[4]));
  EXPECT_FALSE(store->LoadReport(ids[5]));
  EXPECT_TRUE(store->LoadReport(ids[3]));
  EXPECT_EQ(store->IntegrityCheck(), "ok");
}

}  // namespace
}  // namespace tidora::server::test

namespace tidora::server::test {
namespace {

// Reports written straight into the table before upkeep made their week
// stay where they went rather than being moved in one long transaction;
// the week is not made, and upkeep still removes them once they are old.
TEST(PostgresWeeks, AWeekFullOfStrayReportsStaysOutOfUpkeepsWay) {
  if (!StorePlace::Available(Backend::Postgres)) GTEST_SKIP() << "no PostgreSQL in this run";
  StorePlace place(Backend::Postgres);
  auto store = OpenStore(place.Location());
  const int64_t now = 19844 * kSecondsPerDay;  // 2024-05-01
  QueryOne(place.Location(),
           "INSERT INTO reports(pk, received, version, user_id, mem_old, mem_new, mem_total)"
           " SELECT 'stray' || g, " + std::to_string(now) + ", '', '', 0, 0, 0"
           " FROM generate_series(1, 10001) g");
  auto weeks = [&] {
    return QueryOne(place.Location(),
                    "SELECT COUNT(*) FROM pg_inherits WHERE inhparent = 'reports'::regclass");
  };
  EXPECT_NO_THROW(store->Maintain(now, kDefaultKeepDays));
  EXPECT_EQ(weeks(), "6");  // four weeks ahead, the one before, and reports_other
  EXPECT_EQ(QueryOne(place.Location(), "SELECT COUNT(*) FROM reports_other"), "10001");
  while (store->Maintain(now + 200 * kSecondsPerDay, kDefaultKeepDays).more) {
  }
  EXPECT_EQ(store->ReportCount(), 0);
}

// A report routed to reports_other while its week is being attached is
// refused by the server once the week is in; the store routes it again
// rather than failing the sender (as it did in an instance's first minutes).
TEST(PostgresWeeks, AReportWrittenWhileItsWeekIsAttachedIsStored) {
  if (!StorePlace::Available(Backend::Postgres)) GTEST_SKIP() << "no PostgreSQL in this run";
  StorePlace place(Backend::Postgres);
  auto store = OpenStore(place.Location());
  const int64_t now = 19844 * kSecondsPerDay;
  const int64_t weekSeconds = 7 * kSecondsPerDay, number = now / weekSeconds;
  const std::string week = std::to_string(number);
  const std::string from = std::to_string(number * weekSeconds);
  const std::string to = std::to_string((number + 1) * weekSeconds);
  PGconn* upkeep = PQconnectdb(place.Location().c_str());
  ASSERT_EQ(PQstatus(upkeep), CONNECTION_OK);
  PQclear(PQexec(upkeep, ("BEGIN; CREATE TABLE reports_w" + week +
                          " (LIKE reports INCLUDING DEFAULTS); ALTER TABLE reports ATTACH"
                          " PARTITION reports_w" + week + " FOR VALUES FROM (" + from +
                          ") TO (" + to + ")").c_str()));
  std::string id;
  std::thread writer([&] {
    try {
      id = store->AddReport(SampleReport(1), {"1.0.0.1", "U1", now});
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the write waits on the attach
  PGresult* done = PQexec(upkeep, "COMMIT");
  EXPECT_EQ(PQresultStatus(done), PGRES_COMMAND_OK);
  PQclear(done);
  PQfinish(upkeep);
  writer.join();
  ASSERT_FALSE(id.empty());
  EXPECT_TRUE(store->LoadReport(id).has_value());
  EXPECT_EQ(QueryOne(place.Location(), "SELECT COUNT(*) FROM reports_w" + week), "1");
}

}  // namespace
}  // namespace tidora::server::test
