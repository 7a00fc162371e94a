// Forgetting a user: two databases take the same reports, one of them also
// a user's (some counted, some still waiting to be counted, some on days
// upkeep already cleared); once that user is forgotten, through the
// program's own --forget-user, every crowd row and every figure equals the
// database that never saw them.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <fstream>
#include <iterator>

#include "Support.h"

namespace tidora::server::test {
namespace {

constexpr int64_t kNow = 1714567890;  // 2024-05-01 12:51 UTC
const std::string kRun = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\";
const std::string kForgotten = "UX";

// Rows of a query on the store's database, each as one line of text.
std::vector<std::string> Rows(Backend backend, const std::string& location,
                              const std::string& sql) {
  std::vector<std::string> rows;
  if (backend == Backend::Sqlite) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(location.c_str(), &db), SQLITE_OK);
    auto add = [](void* out, int columns, char** values, char**) {
      std::string row;
      for (int c = 0; c < columns; ++c) row += std::string(c ? "|" : "") + (values[c] ? values[c] : "");
      static_cast<std::vector<std::string>*>(out)->push_back(row);
      return 0;
    };
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), add, &rows, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  } else {
    PGconn* db = PQconnectdb(location.c_str());
    PGresult* result = PQexec(db, sql.c_str());
    EXPECT_EQ(PQresultStatus(result), PGRES_TUPLES_OK) << PQerrorMessage(db);
    for (int r = 0; r < PQntuples(result); ++r) {
      std::string row;
      for (int c = 0; c < PQnfields(result); ++c)
        row += std::string(c ? "|" : "") + PQgetvalue(result, r, c);
      rows.push_back(row);
    }
    PQclear(result);
    PQfinish(db);
  }
  return rows;
}

// Everything the crowd tables hold, in one order whatever the back end.
std::vector<std::string> CrowdRows(Backend backend, const std::string& location) {
  auto days = Rows(backend, location,
                   "SELECT kind, key, sub, day, users, reports, told, off FROM crowd_days"
                   " ORDER BY kind, key, sub, day");
  auto users = Rows(backend, location,
                    "SELECT kind, key, sub, user_id, day FROM crowd_users"
                    " ORDER BY kind, key, sub, user_id");
  days.insert(days.end(), users.begin(), users.end());
  return days;
}

UsageReport Listing(const std::vector<std::pair<std::string, SwitchState>>& startups,
                    const std::vector<std::string>& installs, int64_t freedMB) {
  UsageReport report;
  report.memTotal = int64_t{8192} << 20;
  report.memOld = int64_t{1024} << 20;
  report.memNew = report.memOld + (freedMB << 20);
  for (const auto& [item, state] : startups) report.startups.push_back({kRun + item, "HKCU", state});
  for (const auto& name : installs) report.installs.push_back({name, "Publisher"});
  return report;
}

struct Sent {
  UsageReport report;
  ReportOrigin origin;
};

class ForgetTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (!StorePlace::Available(GetParam()))
      GTEST_SKIP() << BackendName(GetParam()) << " is not available to this run";
  }
  static ReportOrigin From(const std::string& user, int64_t daysAgo) {
    return {"1.0.0.1", user, kNow - daysAgo * kSecondsPerDay};
  }
};

TEST_P(ForgetTest, FiguresEqualADatabaseThatNeverSawTheUser) {
  const auto off = SwitchState::Off, on = SwitchState::On, unknown = SwitchState::Unknown;
  // Counted before the user is forgotten: six others sharing the user's
  // entries, the user on several days (its last day decides where it
  // counts), one entry and one program only the user has, a report with no
  // user id, and the user on a day old enough for upkeep to clear.
  std::vector<Sent> counted, waiting;
  for (int u = 0; u < 6; ++u)
    counted.push_back({Listing({{"Updater", u % 2 ? off : on}, {"Shared", unknown}},
                               {"Toolbar", "Editor"}, 100 + u),
                       From("U" + std::to_string(u), u)});
  counted.push_back({Listing({{"Updater", off}, {"OnlyUX", off}}, {"Toolbar", "UXTool"}, 300),
                     From(kForgotten, 3)});
  counted.push_back({Listing({{"Updater", on}, {"Shared", unknown}}, {"Toolbar"}, 250),
                     From(kForgotten, 1)});
  counted.push_back({Listing({{"Updater", off}}, {"Editor"}, 50), From("", 1)});
  counted.push_back({Listing({{"Shared", unknown}}, {"Old"}, 70), From(kForgotten, 100)});
  counted.push_back({Listing({{"Shared", unknown}}, {"Old"}, 70), From("U1", 100)});
  // Still waiting to be counted when the user is forgotten.
  waiting.push_back({Listing({{"Updater", off}, {"Later", on}}, {"UXTool"}, 500),
                     From(kForgotten, 0)});
  waiting.push_back({Listing({{"Later", on}}, {"Toolbar"}, 120), From("U2", 0)});

  StorePlace withUser(GetParam()), without(GetParam());
  auto a = OpenStore(withUser.Location());
  auto b = OpenStore(without.Location());
  std::vector<std::string> userIds;
  for (const auto& sent : counted) {
    std::string id = a->AddReport(sent.report, sent.origin);
    if (sent.origin.userId == kForgotten) userIds.push_back(id);
    else b->AddReport(sent.report, sent.origin);
  }
  FoldAll(*a);
  FoldAll(*b);
  for (Store* store : {a.get(), b.get()})
    while (store->Maintain(kNow, kDefaultKeepDays).more) {
    }
  for (const auto& sent : waiting) {
    std::string id = a->AddReport(sent.report, sent.origin);
    if (sent.origin.userId == kForgotten) userIds.push_back(id);
    else b->AddReport(sent.report, sent.origin);
  }
  ASSERT_GT(a->FoldBacklog().reports, 0);
  ASSERT_NE(CrowdRows(GetParam(), withUser.Location()), CrowdRows(GetParam(), without.Location()));

  // The operator's road: the program itself, beside the open stores.
  EXPECT_EQ(RunProgram({"--db", withUser.Location(), "--forget-user", kForgotten}), 0);
  FoldAll(*a);
  FoldAll(*b);

  for (const auto& id : userIds) EXPECT_FALSE(a->LoadReport(id)) << id;
  EXPECT_EQ(a->ReportCount(), b->ReportCount());
  EXPECT_EQ(CrowdRows(GetParam(), withUser.Location()),
            CrowdRows(GetParam(), without.Location()));
  const int64_t since = WindowStartDay(kNow);
  const std::vector<std::string> entries = {"hkcu/updater", "hkcu/shared", "hkcu/onlyux",
                                            "hkcu/later"};
  EXPECT_EQ(a->CrowdUsers(CrowdKind::Startup, entries, since),
            b->CrowdUsers(CrowdKind::Startup, entries, since));
  const std::vector<std::string> programs = {"toolbar", "uxtool", "editor", "old"};
  EXPECT_EQ(a->CrowdUsers(CrowdKind::Install, programs, since),
            b->CrowdUsers(CrowdKind::Install, programs, since));
  for (const auto& name : {"updater", "shared", "onlyux"}) {
    EntryStats x = a->LoadEntry("hkcu", name, since, DayOf(kNow), kChartWeeks);
    EntryStats y = b->LoadEntry("hkcu", name, since, DayOf(kNow), kChartWeeks);
    EXPECT_EQ(x.reports, y.reports) << name;
    EXPECT_EQ(x.users, y.users) << name;
    EXPECT_EQ(x.switchedOff, y.switchedOff) << name;
    EXPECT_EQ(x.weekly, y.weekly) << name;
  }
  // A second request for the same user finds nothing more.
  EXPECT_EQ(a->ForgetUser(kForgotten), 0);
  EXPECT_THROW(a->ForgetUser(""), StoreError);
  EXPECT_EQ(a->IntegrityCheck(), "ok");
}

// Every byte of the files (SQLite: the database, its log and its index of
// the log), or every tuple, live or dead, of the database's tables read
// page by page (PostgreSQL, pageinspect): how often `text` occurs there.
size_t Occurrences(Backend backend, const std::string& location, const std::string& text) {
  if (backend == Backend::Sqlite) {
    size_t found = 0;
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::ifstream file(location + suffix, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      for (size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1))
        ++found;
    }
    return found;
  }
  PGconn* db = PQconnectdb(location.c_str());
  PQclear(PQexec(db, "CREATE EXTENSION IF NOT EXISTS pageinspect"));
  PQfinish(db);
  auto rows = Rows(backend, location,
                   "SELECT count(*) FROM pg_class c,"
                   " generate_series(0, pg_relation_size(c.oid) / 8192 - 1) b,"
                   " heap_page_items(get_raw_page(c.oid::regclass::text, b::int)) i"
                   " WHERE c.relkind IN ('r', 't') AND c.relnamespace = 'public'::regnamespace"
                   " AND position(convert_to('" + text + "', 'UTF8') in i.t_data) > 0");
  return rows.empty() ? 0 : std::stoul(rows[0]);
}

// The id as the program sends it, forgotten as an operator might type it.
TEST_P(ForgetTest, NoByteOfAForgottenIdRemains) {
  const std::string user = "1A2B3C4D2405010ABC1234567800FF00";
  StorePlace place(GetParam());
  {
    auto store = OpenStore(place.Location());
    for (int i = 0; i < 40; ++i)
      store->AddReport(Listing({{"Updater", SwitchState::Off}, {"Item" + std::to_string(i % 7), SwitchState::On}},
                               {"Toolbar"}, 10 + i),
                       From(i % 3 ? user : "U" + std::to_string(i), i % 5));
    FoldAll(*store);
    store->AddReport(Listing({{"Later", SwitchState::On}}, {"Editor"}, 5), From(user, 0));
  }
  ASSERT_GT(Occurrences(GetParam(), place.Location(), user), 0u) << "the read finds nothing";
  EXPECT_EQ(RunProgram({"--db", place.Location(), "--forget-user", LowerAscii(user)}), 0);
  EXPECT_EQ(Occurrences(GetParam(), place.Location(), user), 0u);
  auto store = OpenStore(place.Location());
  EXPECT_EQ(store->ReportCount(), 14);
  EXPECT_EQ(store->IntegrityCheck(), "ok");
}

INSTANTIATE_TEST_SUITE_P(Backends, ForgetTest,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                           return std::string(BackendName(info.param));
                         });

}  // namespace
}  // namespace tidora::server::test
