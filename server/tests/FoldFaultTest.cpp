// No report stops the fold: one whose fold fails is tried again alone, set
// aside after Store::kFoldTries with its reason (listed, counted by a
// metric, put back by the operator), and the others are counted; a fold
// that hangs keeps neither upkeep, forgetting nor the instance's stop
// waiting past their bounds. Faults come in through the store's fold probe.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "Folder.h"
#include "Support.h"

namespace tidora::server::test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int64_t kNow = 1714567890;
constexpr int64_t kFaulty = 777;  // the memory total that marks the report with a fault

UsageReport Report(int64_t total) {
  UsageReport report = SampleReport(1);
  report.memTotal = total;
  return report;
}

int64_t Senders(const Store& store) {
  return store.CrowdUsers(CrowdKind::Cleans, {""}, DayOf(kNow) - 1).at(0);
}

void FoldAll(Store& store) {
  for (int round = 0; round < 50 && store.Fold(store.FoldBatch()) > 0; ++round) {
  }
}

class FoldFaults : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (!StorePlace::Available(GetParam()))
      GTEST_SKIP() << BackendName(GetParam()) << " is not available to this run";
    place_ = std::make_unique<StorePlace>(GetParam());
  }
  std::unique_ptr<StorePlace> place_;
};

TEST_P(FoldFaults, AReportThatFailsIsSetAsideAndTheOthersAreCounted) {
  ServiceConfig config;
  config.clock = [] { return kNow; };
  RunningService service(place_->Location(), config);
  Store& store = service.Data();
  std::atomic<int> tries{0};
  store.foldProbe = [&](const UsageReport& report) {
    if (report.memTotal == kFaulty) {
      ++tries;
      throw std::runtime_error("no counts for this one");
    }
  };
  std::string faulty;
  for (int i = 0; i < 6; ++i) {
    std::string id = store.AddReport(Report(i == 2 ? kFaulty : 1000 + i),
                                     {"1.0.0.1", "user" + std::to_string(i), kNow});
    if (i == 2) faulty = id;
  }
  FoldAll(store);
  EXPECT_EQ(tries, Store::kFoldTries);
  Store::Backlog backlog = store.FoldBacklog();
  EXPECT_EQ(backlog.reports, 0);
  EXPECT_EQ(backlog.setAside, 1);
  EXPECT_EQ(Senders(store), 5);
  auto aside = store.SetAsideReports();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(aside[0].id, faulty);
  EXPECT_EQ(aside[0].tries, Store::kFoldTries);
  EXPECT_EQ(aside[0].reason, "no counts for this one");
  EXPECT_EQ(aside[0].received, kNow);
  auto metrics = service.Client().Get("/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_NE(metrics->body.find("tidora_fold_set_aside_reports 1"), std::string::npos);

  // Mended: put back, it counts once like the others.
  store.foldProbe = nullptr;
  EXPECT_EQ(store.Refold(), 1);
  EXPECT_EQ(store.FoldBacklog().reports, 1);
  FoldAll(store);
  EXPECT_EQ(store.FoldBacklog().setAside, 0);
  EXPECT_EQ(store.FoldBacklog().reports, 0);
  EXPECT_EQ(Senders(store), 6);
  EXPECT_TRUE(store.SetAsideReports().empty());
}

// A fault that strikes every report of a batch once (a passing failure)
// costs each a try, not a place in the figures: alone, each folds.
TEST_P(FoldFaults, APassingFaultSetsNothingAside) {
  auto store = OpenStore(place_->Location());
  for (int i = 0; i < 4; ++i) store->AddReport(Report(1000 + i), {"1.0.0.1", "u" + std::to_string(i), kNow});
  bool failed = false;
  store->foldProbe = [&](const UsageReport&) {
    if (!failed) {
      failed = true;
      throw std::runtime_error("passing");
    }
  };
  FoldAll(*store);
  EXPECT_EQ(store->FoldBacklog().reports, 0);
  EXPECT_EQ(store->FoldBacklog().setAside, 0);
  EXPECT_EQ(Senders(*store), 4);
}

// A probe that holds the fold until released (at most a minute).
struct Hang {
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> in{false};
  void operator()(const UsageReport& report) {
    if (report.memTotal != kFaulty || in.exchange(true)) return;
    entered.set_value();
    released.wait_for(std::chrono::seconds(60));
  }
};

TEST_P(FoldFaults, AHangingFoldKeepsUpkeepAndForgettingWaitingNoLongerThanTheBound) {
  auto store = OpenStore(place_->Location());
  store->AddReport(Report(kFaulty), {"1.0.0.1", "u1", kNow});
  Hang hang;
  auto entered = hang.entered.get_future();
  store->foldProbe = std::ref(hang);
  auto fold = std::async(std::launch::async, [&] { return store->Fold(store->FoldBatch()); });
  ASSERT_EQ(entered.wait_for(std::chrono::seconds(20)), std::future_status::ready);

  auto start = Clock::now();
  Store::Upkeep upkeep = store->Maintain(kNow, 120);
  EXPECT_TRUE(upkeep.more);
  EXPECT_LT(Clock::now() - start, Store::kFoldWait + std::chrono::seconds(3));
  start = Clock::now();
  EXPECT_THROW(store->ForgetUser("u1"), StoreBusy);
  EXPECT_LT(Clock::now() - start, Store::kFoldWait + std::chrono::seconds(3));

  hang.release.set_value();
  EXPECT_EQ(fold.get(), 1u);
  EXPECT_EQ(store->ForgetUser("u1"), 1);
}

TEST_P(FoldFaults, StoppingLeavesAHangingFoldBehindWithinTheBound) {
  auto store = OpenStore(place_->Location());
  store->AddReport(Report(kFaulty), {"1.0.0.1", "u1", kNow});
  Hang hang;
  auto entered = hang.entered.get_future();
  store->foldProbe = std::ref(hang);
  std::atomic<bool> stuck{false};
  FolderOptions options;
  options.pause = std::chrono::milliseconds(20);
  options.stopWait = std::chrono::milliseconds(500);
  options.onStuck = [&] { stuck = true; };
  auto folder = std::make_unique<Folder>(*store, options);
  ASSERT_EQ(entered.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const auto start = Clock::now();
  folder.reset();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  EXPECT_TRUE(stuck);
  // The fold left behind still ends, and nothing of it is lost; the store
  // outlives it here (a real instance ends at once instead).
  hang.release.set_value();
  for (int i = 0; i < 200 && store->FoldBacklog().reports > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(store->FoldBacklog().reports, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

INSTANTIATE_TEST_SUITE_P(Backends, FoldFaults,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         BackendParamName<::testing::TestParamInfo<Backend>>);

}  // namespace
}  // namespace tidora::server::test
