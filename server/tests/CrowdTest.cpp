// The crowd figures: what the store counts as reports arrive, and what the
// pages may show of it, on small fixtures with a fixed clock.
#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "BlackList.h"
#include "Crowd.h"
#include "SimulatedWeeks.h"
#include "Support.h"

namespace tidora::server::test {
namespace {

constexpr int64_t kNow = 1714567890;  // 2024-05-01 12:51 UTC
constexpr int64_t kMB = 1 << 20;

ReportOrigin From(const std::string& user, int64_t daysAgo) {
  return {"1.0.0.1", user, kNow - daysAgo * kSecondsPerDay};
}

UsageReport Freeing(int64_t megabytes) {
  UsageReport report;
  report.memTotal = 8192 * kMB;
  report.memOld = 1024 * kMB;
  report.memNew = report.memOld + megabytes * kMB;
  return report;
}

UsageReport WithStartups(std::vector<std::string> items) {
  UsageReport report = Freeing(100);
  for (auto& item : items) report.startups.push_back({std::move(item), "HKCU", SwitchState::Unknown});
  return report;
}

const std::string kRun = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\";

// Every back end counts alike; one it cannot reach in this run is skipped.
class CrowdTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (!StorePlace::Available(GetParam()))
      GTEST_SKIP() << BackendName(GetParam()) << " is not available to this run";
    place_ = std::make_unique<StorePlace>(GetParam());
    opened_ = OpenStore(place_->Location());
  }

  std::unique_ptr<StorePlace> place_;
  std::unique_ptr<Store> opened_;
};

TEST_P(CrowdTest, FreedMemoryStandsAmongTheLastThirtyDaysOthers) {
  Store& store = *opened_;
  // Six senders in the window, one report without a user id and one too old
  // to count.
  const int64_t freed[] = {100, 200, 300, 400, 500, 600};
  for (int i = 0; i < 6; ++i) store.AddReport(Freeing(freed[i]), From("U" + std::to_string(i), i));
  store.AddReport(Freeing(50), From("", 3));
  store.AddReport(Freeing(10000), From("U9", 31));
  std::string mine = store.AddReport(Freeing(350), From("U0", 0));
  FoldAll(store);
  const int64_t since = WindowStartDay(kNow) * kSecondsPerDay;

  FreedStanding standing = store.CompareFreed(mine, 350 * kMB, since);
  EXPECT_EQ(standing.others, 7);  // 50..600, not itself, not the old one
  EXPECT_EQ(standing.users, 5);   // counted up to five
  EXPECT_EQ(standing.median, 300 * kMB);
  EXPECT_EQ(standing.below, 4);
  EXPECT_EQ(standing.equal, 0);

  // An even count takes the mean of the two middle ones; ties are told apart.
  std::string tie = store.AddReport(Freeing(300), From("U5", 1));
  FoldAll(store);
  standing = store.CompareFreed(tie, 300 * kMB, since);
  EXPECT_EQ(standing.others, 8);
  EXPECT_EQ(standing.median, 325 * kMB);  // {50,100,200,300,350,400,500,600}
  EXPECT_EQ(standing.below, 3);
  EXPECT_EQ(standing.equal, 1);

  // The page compares only when five other senders stand behind the figure.
  auto studied = [&](const std::string& id) {
    auto stored = store.LoadReport(id);
    return StudyReport(store, *stored, BlackList(""), kNow).standing;
  };
  EXPECT_TRUE(studied(mine).has_value());
  StorePlace few(GetParam());
  auto opened = OpenStore(few.Location());
  Store& small = *opened;
  for (int i = 0; i < 4; ++i) small.AddReport(Freeing(100), From("U" + std::to_string(i), 1));
  for (int i = 0; i < 3; ++i) small.AddReport(Freeing(100), From("", 1));
  std::string lonely = small.AddReport(Freeing(100), From("U9", 0));
  FoldAll(small);
  auto stored = small.LoadReport(lonely);
  EXPECT_EQ(small.CompareFreed(lonely, 100 * kMB, since).others, 7);
  EXPECT_FALSE(StudyReport(small, *stored, BlackList(""), kNow).standing.has_value());
}

// Ten users in the window sent startup lists. Common: 6 users (one of them
// twice, one also 40 days ago); Rare: 4 users; Old: only outside the window.
class CrowdEntries : public CrowdTest {
 protected:
  void SetUp() override {
    CrowdTest::SetUp();
    if (IsSkipped()) return;
    for (int u = 0; u < 10; ++u) {
      std::vector<std::string> items = {kRun + "Everyone"};
      if (u < 6) items.push_back(kRun + (u == 0 ? "COMMON" : "Common"));
      if (u >= 6) items.push_back(kRun + "Rare");
      Add(WithStartups(items), "U" + std::to_string(u), u % 3);
    }
    Add(WithStartups({kRun + "Common"}), "U1", 2);  // again: still one user
    Add(WithStartups({kRun + "Common", kRun + "Old"}), "U5", 40);
    for (int u = 20; u < 26; ++u) Add(WithStartups({kRun + "Old"}), "U" + std::to_string(u), 45);
    Add(WithStartups({kRun + "Common"}), "", 1);  // no id: a report, not a user
    FoldAll(Data());
  }
  std::string Add(const UsageReport& report, const std::string& user, int64_t daysAgo) {
    return opened_->AddReport(report, From(user, daysAgo));
  }
  int64_t Users(const std::string& name) {
    return Data().CrowdUsers(CrowdKind::Startup, {"hkcu/" + name}, WindowStartDay(kNow))[0];
  }

  Store& Data() { return *opened_; }
};

TEST_P(CrowdEntries, SharesCountEachUserOnceAndHideFewerThanFive) {
  Store& store = Data();
  const int64_t since = WindowStartDay(kNow);
  EXPECT_EQ(store.CrowdUsers(CrowdKind::StartupLists, {""}, since)[0], 10);
  EXPECT_EQ(Users("common"), 6);
  EXPECT_EQ(Users("rare"), 4);
  EXPECT_EQ(Users("old"), 0);
  EXPECT_EQ(Users("everyone"), 10);

  struct Case {
    int64_t users, of;
    bool shown;
  } cases[] = {{0, 10, false}, {4, 10, false}, {5, 10, true}, {5, 5, true}, {5, 0, false}};
  for (const auto& c : cases)
    EXPECT_EQ(ShareOf(c.users, c.of).shown, c.shown) << c.users << " of " << c.of;

  // The report page: rare ones (no figure) first, then by how few have them.
  std::string id = Add(WithStartups({kRun + "Everyone", kRun + "Common", kRun + "Rare",
                                     kRun + "Unheard"}), "U7", 0);
  auto stored = store.LoadReport(id);
  FoldAll(store);  // counted once folded, not when acknowledged
  ReportFigures figures = StudyReport(store, *stored, BlackList(""), kNow);
  ASSERT_EQ(figures.entries.size(), 4u);
  EXPECT_EQ(figures.entries[0].record->item, kRun + "Rare");
  EXPECT_FALSE(figures.entries[0].share.shown);
  EXPECT_EQ(figures.entries[1].record->item, kRun + "Unheard");
  EXPECT_FALSE(figures.entries[1].share.shown);
  EXPECT_EQ(figures.entries[2].record->item, kRun + "Common");
  EXPECT_TRUE(figures.entries[2].share.shown);
  EXPECT_EQ(figures.entries[2].share.users, 7);  // U7 has it now
  EXPECT_EQ(figures.entries[2].share.of, 10);
  EXPECT_EQ(figures.entries[3].record->item, kRun + "Everyone");
}

TEST_P(CrowdEntries, EntryFiguresOverTimeAndTargetsSeenByFiveOrMore) {
  Store& store = Data();
  const int64_t today = DayOf(kNow);
  EntryFigures common = StudyEntry(store, "hkcu", "common", kNow);
  EXPECT_TRUE(common.enough);
  EXPECT_EQ(common.stats.reports, 9);  // 6 + U1 again + U5 40 days ago + no id
  EXPECT_EQ(common.stats.users, 6);
  EXPECT_EQ(common.share.users, 6);
  EXPECT_EQ(common.share.of, 10);
  EXPECT_EQ(common.stats.firstDay, today - 40);
  EXPECT_EQ(common.stats.lastDay, today);
  ASSERT_EQ(common.stats.weekly.size(), kChartWeeks);
  EXPECT_EQ(common.stats.weekly.back(), 8);
  EXPECT_EQ(common.stats.weekly[kChartWeeks - 1 - 5], 1);  // 40 days ago: six weeks back
  // "Run\Common" came from five users, "Run\COMMON" from one.
  ASSERT_EQ(common.targets.size(), 1u);
  EXPECT_EQ(common.targets[0].item, kRun + "Common");
  EXPECT_EQ(common.targets[0].users, 5);
  EXPECT_EQ(common.hiddenTargets, 1u);

  EntryFigures rare = StudyEntry(store, "hkcu", "rare", kNow);
  EXPECT_EQ(rare.stats.reports, 4);
  EXPECT_FALSE(rare.enough);

  // Enough users over all time, too few of them lately: figures, no share.
  EntryFigures old = StudyEntry(store, "hkcu", "old", kNow);
  EXPECT_TRUE(old.enough);
  EXPECT_EQ(old.stats.users, 7);
  EXPECT_FALSE(old.share.shown);
  EXPECT_EQ(old.stats.weekly.back(), 0);
}

// A user counts once, on the last day they were seen, however their reports
// fall into folds: a later day moves them, the same day or an earlier one (a
// clock that went back) changes no user count.
TEST_P(CrowdTest, AUserMovesToTheirLastDayAcrossFolds) {
  struct Step {
    int64_t daysAgo;
    int64_t inWindow;  // users of the last 30 days
    int64_t lastDay;   // days ago of the one day the user counts on
  };
  const Step steps[] = {{40, 0, 40}, {1, 1, 1}, {1, 1, 1}, {5, 1, 1}, {0, 1, 0}};
  const int64_t today = DayOf(kNow);
  int64_t reports = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE("a report " + std::to_string(step.daysAgo) + " days ago");
    opened_->AddReport(WithStartups({kRun + "Moving"}), From("U", step.daysAgo));
    ++reports;
    FoldAll(*opened_);
    EntryFigures figures = StudyEntry(*opened_, "hkcu", "moving", kNow);
    EXPECT_EQ(figures.stats.reports, reports);
    EXPECT_EQ(figures.stats.users, 1);
    EXPECT_EQ(opened_->CrowdUsers(CrowdKind::Startup, {"hkcu/moving"}, WindowStartDay(kNow))[0],
              step.inWindow);
    EXPECT_EQ(opened_->CrowdUsers(CrowdKind::Startup, {"hkcu/moving"}, today - step.lastDay)[0],
              1);
    EXPECT_EQ(opened_->CrowdUsers(CrowdKind::Startup, {"hkcu/moving"}, today - step.lastDay + 1)[0],
              0);
  }
}

// The SQLite file of an older service has reports but no crowd tables yet.
TEST_P(CrowdEntries, ReportsStoredBeforeTheCrowdTablesAreCountedOnOpening) {
  if (GetParam() != Backend::Sqlite) GTEST_SKIP() << "an SQLite file's upgrade";
  Store& store = Data();
  EntryFigures before = StudyEntry(store, "hkcu", "common", kNow);
  auto listsBefore = store.CrowdUsers(CrowdKind::StartupLists, {""}, 0);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(place_->Location().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DELETE FROM crowd_users; DELETE FROM crowd_days;"
                               " PRAGMA user_version = 0;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  auto opened = OpenStore(place_->Location());
  Store& reopened = *opened;
  FoldAll(reopened);
  EntryFigures after = StudyEntry(reopened, "hkcu", "common", kNow);
  EXPECT_EQ(after.stats.reports, before.stats.reports);
  EXPECT_EQ(after.stats.users, before.stats.users);
  EXPECT_EQ(after.share.users, before.share.users);
  EXPECT_EQ(after.stats.weekly, before.stats.weekly);
  ASSERT_EQ(after.targets.size(), before.targets.size());
  EXPECT_EQ(after.targets[0].users, before.targets[0].users);
  EXPECT_EQ(reopened.CrowdUsers(CrowdKind::StartupLists, {""}, 0), listsBefore);
}

// Files from before the users' last days were kept user first are rebuilt
// so at opening, row for row, and count on from there.
TEST_P(CrowdEntries, UsersLastDaysKeptKeyFirstAreRebuiltUserFirst) {
  if (GetParam() != Backend::Sqlite) GTEST_SKIP() << "an SQLite file's upgrade";
  Store& store = Data();
  const std::string rows =
      "SELECT group_concat(kind || '/' || key || '/' || sub || '/' || user_id || '/' || day, '|')"
      " FROM (SELECT * FROM crowd_users ORDER BY kind, key, sub, user_id)";
  const std::string before = QueryOne(place_->Location(), rows);
  ASSERT_FALSE(before.empty());
  EntryFigures figures = StudyEntry(store, "hkcu", "common", kNow);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(place_->Location().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
         "CREATE TABLE old_users(kind INTEGER NOT NULL, key TEXT NOT NULL, sub TEXT NOT NULL,"
         " user_id TEXT NOT NULL, day INTEGER NOT NULL,"
         " PRIMARY KEY(kind, key, sub, user_id)) WITHOUT ROWID;"
         " INSERT INTO old_users SELECT kind, key, sub, user_id, day FROM crowd_users;"
         " DROP TABLE crowd_users; ALTER TABLE old_users RENAME TO crowd_users;"
         " CREATE INDEX crowd_users_day ON crowd_users(day); PRAGMA user_version = 3;",
         nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  auto opened = OpenStore(place_->Location());
  EXPECT_EQ(QueryOne(place_->Location(),
                     "SELECT pk FROM pragma_table_info('crowd_users') WHERE name = 'user_id'"),
            "1");
  EXPECT_EQ(QueryOne(place_->Location(), rows), before);
  EXPECT_EQ(QueryOne(place_->Location(), "PRAGMA user_version"), "5");
  EntryFigures after = StudyEntry(*opened, "hkcu", "common", kNow);
  EXPECT_EQ(after.stats.users, figures.stats.users);
  EXPECT_EQ(after.stats.weekly, figures.stats.weekly);
}

TEST_P(CrowdTest, AddOnsAreTheBlackListsPrefixesWithHowCommonEach) {
  BlackList list("\xEF\xBB\xBF" "AhnLab Safe Transaction\r\n  // remark\r\n\r\n   \r\n"
                 "우리은행 보안\nINISAFE SandBox");
  struct Case {
    const char* name;
    bool addOn;
  } cases[] = {
      {"AhnLab Safe Transaction", true},
      {"ahnlab safe transaction 1.4.2", true},
      {"우리은행 보안 로그 수집기", true},
      {"INISAFE", false},                      // shorter than the entry
      {"Tool AhnLab Safe Transaction", false},  // prefix only
      {"// remark", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(list.Matches(c.name), c.addOn) << c.name;

  // The built-in list is the program's own; the service adds to it.
  BlackList served = BlackList::Load({{"name_black", "[\"Extra Bar\", 5]"}});
  EXPECT_TRUE(served.Matches("nProtect Online Security 2023"));
  EXPECT_TRUE(served.Matches("Extra Bar"));
  EXPECT_FALSE(BlackList::Load({{"name_black", "not json"}}).Matches("Extra Bar"));

  Store& store = *opened_;
  for (int u = 0; u < 8; ++u) {
    UsageReport report = Freeing(10);
    report.installs = {{"Editor", "E"}};
    if (u < 5) report.installs.push_back({u % 2 ? "AhnLab Safe Transaction" : "AHNLAB SAFE TRANSACTION", "A"});
    if (u == 0) report.installs.push_back({"INISAFE SandBox", "I"});
    store.AddReport(report, From("U" + std::to_string(u), 1));
  }
  UsageReport mine = Freeing(10);
  mine.installs = {{"Editor", "E"}, {"INISAFE SandBox", "I"}, {"ahnlab safe transaction", "A"}};
  auto stored = store.LoadReport(store.AddReport(mine, From("U0", 0)));
  FoldAll(store);
  ReportFigures figures = StudyReport(store, *stored, list, kNow);
  ASSERT_EQ(figures.programs.size(), 3u);
  EXPECT_EQ(figures.programs[0].record->name, "INISAFE SandBox");
  EXPECT_TRUE(figures.programs[0].addOn);
  EXPECT_FALSE(figures.programs[0].share.shown);  // one user
  EXPECT_EQ(figures.programs[1].record->name, "ahnlab safe transaction");
  EXPECT_TRUE(figures.programs[1].share.shown);
  EXPECT_EQ(figures.programs[1].share.users, 5);
  EXPECT_EQ(figures.programs[1].share.of, 8);
  EXPECT_EQ(figures.programs[2].record->name, "Editor");
  EXPECT_FALSE(figures.programs[2].addOn);
}

const auto kBackendName = [](const ::testing::TestParamInfo<Backend>& info) {
  return std::string(BackendName(info.param));
};
INSTANTIATE_TEST_SUITE_P(Backends, CrowdTest,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres), kBackendName);
INSTANTIATE_TEST_SUITE_P(Backends, CrowdEntries,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres), kBackendName);

// The report page compares freed memory in steps: whole MiB below 1 GiB,
// then within 1%, each step holding the values at or above its floor, in
// the order of the values, either way from zero, out to both ends of 64 bits.
TEST(FreedSteps, OrderedAndCloseToTheValue) {
  const int64_t top = FreedStep(INT64_MAX), bottom = FreedStep(INT64_MIN);
  const int64_t values[] = {INT64_MIN, INT64_MIN + 1, -INT64_MAX / 2 - 12345,
                            -(int64_t{3} << 30), -(int64_t{1} << 30) - 1, -kMB - 1, -kMB, -1,
                            0, 1, kMB - 1, kMB, 1023 * kMB + 5, int64_t{1} << 30,
                            (int64_t{3} << 30) + 12345, int64_t{64} << 30,
                            FreedStepFloor(top) - 1, FreedStepFloor(top), INT64_MAX - 1, INT64_MAX};
  int64_t previous = INT64_MIN;
  for (int64_t value : values) {
    SCOPED_TRACE(value);
    const int64_t step = FreedStep(value);
    const int64_t floor = FreedStepFloor(step);
    EXPECT_GE(step, previous);
    EXPECT_GE(step, bottom);
    EXPECT_LE(step, top);
    previous = step;
    EXPECT_LE(floor, value);
    if (step < top) {
      EXPECT_GT(FreedStepFloor(step + 1), value);
    }
    EXPECT_LE(static_cast<double>(value) - static_cast<double>(floor),
              std::max(static_cast<double>(kMB), std::abs(static_cast<double>(value)) * 0.0101));
  }
  // Values a MiB apart below 1 GiB never share a step.
  EXPECT_NE(FreedStep(500 * kMB), FreedStep(501 * kMB));
  // Steps past either end hold nothing new: their floors stay in 64 bits.
  EXPECT_EQ(FreedStepFloor(top + 1000), FreedStepFloor(top));
  EXPECT_EQ(FreedStepFloor(bottom - 1000), INT64_MIN);
  // Every coarse floor is the first value of its step, the value below it
  // the last of the step before, on either side of zero.
  for (int64_t step = bottom + 1; step <= top; ++step) {
    if (step == -1024) step = 1024;
    const int64_t floor = FreedStepFloor(step);
    ASSERT_EQ(FreedStep(floor), step);
    ASSERT_EQ(FreedStep(floor - 1), step - 1);
  }
}

// One report counts at most kMaxCountedEach distinct keys of each kind,
// the first in its order; repeats of a counted key still merge into it, and
// a report within the bound counts every key.
TEST(CrowdMarks, EachKindCountsTheFirstDistinctKeysOnly) {
  auto count = [](const std::vector<CrowdMark>& marks, CrowdKind kind) {
    return std::count_if(marks.begin(), marks.end(), [&](const CrowdMark& m) { return m.kind == kind; });
  };
  UsageReport report;
  const size_t many = kMaxCountedEach + 300;
  for (size_t i = 0; i < many; ++i) {
    report.startups.push_back({"C:\\e" + std::to_string(i) + ".exe", "HKCU", SwitchState::Unknown});
    report.installs.push_back({"Program " + std::to_string(i), "P"});
  }
  // A counted entry listed again, switched off, past the bound.
  report.startups.push_back({"D:\\e0.exe", "HKCU", SwitchState::Off});
  auto marks = CrowdMarksOf(report);
  EXPECT_EQ(count(marks, CrowdKind::Startup), static_cast<long>(kMaxCountedEach));
  EXPECT_EQ(count(marks, CrowdKind::Target), static_cast<long>(kMaxCountedEach));
  EXPECT_EQ(count(marks, CrowdKind::Install), static_cast<long>(kMaxCountedEach));
  auto first = std::find_if(marks.begin(), marks.end(), [](const CrowdMark& m) {
    return m.kind == CrowdKind::Startup && m.key == "hkcu/e0.exe";
  });
  ASSERT_NE(first, marks.end());
  EXPECT_TRUE(first->off);
  EXPECT_EQ(std::count_if(marks.begin(), marks.end(),
                          [](const CrowdMark& m) { return m.key == "hkcu/e600.exe"; }),
            0);
  report.startups.resize(kMaxCountedEach);
  report.installs.resize(kMaxCountedEach);
  marks = CrowdMarksOf(report);
  EXPECT_EQ(count(marks, CrowdKind::Startup), static_cast<long>(kMaxCountedEach));
  EXPECT_EQ(count(marks, CrowdKind::Install), static_cast<long>(kMaxCountedEach));
}

// The median of two reports at the far ends of the range, or both at the
// top, is the mean of their floors, with no overflow on the way.
TEST(FreedSteps, MedianAtTheEndsOfTheRange) {
  const int64_t top = FreedStep(INT64_MAX), bottom = FreedStep(INT64_MIN);
  StandingSelf self{FreedStep(0), false, false};
  EXPECT_EQ(StandingAmong({{top, 2}}, 5, self).median, FreedStepFloor(top));
  EXPECT_EQ(StandingAmong({{bottom, 2}}, 5, self).median, INT64_MIN);
  const int64_t mixed = StandingAmong({{bottom, 1}, {top, 1}}, 5, self).median;
  EXPECT_LT(mixed, 0);  // the top floor is below 2^63 and the bottom one is -2^63
  EXPECT_GT(mixed, -(int64_t{1} << 60));
}

}  // namespace
}  // namespace tidora::server::test
