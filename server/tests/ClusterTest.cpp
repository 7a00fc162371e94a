// The database replicated and failed over: two instances behind nginx on
// the run's cluster (three PostgreSQL nodes under Patroni, strict
// synchronous replication, pgBackRest), with nodes killed under a steady
// load of real-sized reports. Loopback only, bounded in count and time; the
// cluster is left whole after each test, also when a check fails.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "Cluster.h"
#include "Report.h"
#include "Support.h"

namespace tidora::server::test {
namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Clients posting real-sized reports through the front door, each pausing
// between posts, until stopped: a load that goes on across a fail-over.
class SteadyLoad {
 public:
  SteadyLoad(const FrontDoor& door, size_t clients, size_t firstSeed) : next_(firstSeed) {
    for (size_t i = 0; i < clients; ++i) clients_.push_back(door.Client());
    for (auto& client : clients_) threads_.emplace_back([this, &client] { Post(client); });
  }
  ~SteadyLoad() { Stop(); }
  void Stop() {
    running_ = false;
    for (auto& thread : threads_)
      if (thread.joinable()) thread.join();
  }
  std::vector<Acked> Acknowledged() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return acked_;
  }
  size_t Failed() const { return failed_; }

 private:
  void Post(httplib::Client& client) {
    while (running_) {
      const size_t seed = next_++;
      auto reply = client.Post("/report.php",
                               {{"User-Union", RealUserId(RealUserOf(seed))}},
                               WriteReport(RealSizedReport(seed)), "application/json");
      const std::string key = "\"pk\":\"";
      if (reply && reply->status == 200 && reply->body.find(key) == 1) {
        std::lock_guard<std::mutex> lock(mutex_);
        acked_.push_back({reply->body.substr(1 + key.size(), reply->body.find('"', 1 + key.size()) -
                                                                 1 - key.size()),
                          seed});
      } else {
        ++failed_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
  }

  std::atomic<bool> running_{true};
  std::atomic<size_t> next_;
  std::atomic<size_t> failed_{0};
  mutable std::mutex mutex_;
  std::vector<Acked> acked_;
  std::vector<httplib::Client> clients_;
  std::vector<std::thread> threads_;
};

class ClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!cluster_.Available()) GTEST_SKIP() << "no database cluster for this run";
    ASSERT_TRUE(cluster_.WaitWhole(std::chrono::seconds(120))) << "the cluster is not whole";
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    address_ = cluster_.NewDatabase(std::string("t_") + info->name());
    first_ = std::make_unique<ServerProcess>(std::vector<std::string>{"--db", address_, "--threads", "8"});
    second_ = std::make_unique<ServerProcess>(std::vector<std::string>{"--db", address_, "--threads", "8"});
    door_ = std::make_unique<FrontDoor>(std::vector<int>{first_->Port(), second_->Port()});
  }
  void TearDown() override {
    if (!cluster_.Available()) return;
    door_.reset();
    first_.reset();
    second_.reset();
    // Whatever a test took down comes back for the next one.
    for (const auto& node : {"node1", "node2", "node3"})
      if (!cluster_.PatroniRunning(node)) cluster_.StartNode(node);
    if (etcdKilled_) cluster_.StartEtcd(etcdKilled_);
    EXPECT_TRUE(cluster_.WaitWhole(std::chrono::seconds(120)));
  }

  // Real-sized reports from four clients through the front door.
  LoadPlan ThroughTheDoor(size_t reports) const {
    LoadPlan plan;
    plan.port = door_->Port();
    plan.tls = true;
    plan.connections = 4;
    plan.reports = reports;
    plan.realSized = true;
    plan.limit = std::chrono::seconds(60);
    return plan;
  }

  // Seconds from now until a report posted through the front door is
  // acknowledged again (each try a fresh post), at most `limit`.
  double SecondsUntilReportsAreTaken(std::chrono::seconds limit, size_t seed) {
    const auto start = Clock::now();
    auto client = door_->Client();
    client.set_read_timeout(10);
    while (Clock::now() - start < limit) {
      auto reply = client.Post("/report.php", WriteReport(SampleReport(seed)), "application/json");
      if (reply && reply->status == 200) return SecondsSince(start);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
  }

  // Every acknowledged report read back whole by its id, and, once the
  // instances have counted everything, the crowd figures those of counting
  // every stored report again from nothing.
  void ExpectNothingLostAndCountedOnce(const std::vector<Acked>& acked) {
    auto store = OpenStore(address_, 1);
    std::string detail;
    EXPECT_EQ(CountUnfaithful(*store, acked, detail, true), 0u) << detail;
    const auto start = Clock::now();
    while (store->FoldBacklog().reports > 0 && Clock::now() - start < std::chrono::seconds(90))
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(store->FoldBacklog().reports, 0) << "the instances did not count everything";
    const std::string folded = CrowdTables(address_);
    first_.reset();
    second_.reset();
    EXPECT_TRUE(folded == CountFromScratch(address_, *store))
        << "the folded figures differ from a count from scratch";
  }

  TestCluster cluster_;
  std::string address_;
  std::unique_ptr<ServerProcess> first_, second_;
  std::unique_ptr<FrontDoor> door_;
  int etcdKilled_ = 0;
};

// The primary's PostgreSQL killed three times in a row under load, then
// once its Patroni (and with it its PostgreSQL, as a watchdog would): each
// time a standby takes over, reports are taken again within 15 s, and no
// acknowledged report is lost.
TEST_F(ClusterTest, PrimaryKilledUnderLoadLosesNothingAcknowledged) {
  SteadyLoad load(*door_, 4, 0);
  for (int round = 0; round < 4; ++round) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::string primary = cluster_.Primary();
    ASSERT_FALSE(primary.empty());
    const bool whole = round == 3;
    if (whole)
      cluster_.KillPatroni(primary);
    else
      cluster_.KillPostmaster(primary);
    // An instance says it is not ready while no primary answers.
    std::atomic<bool> sawUnready{false}, probing{true};
    std::thread readiness([&] {
      httplib::Client instance("127.0.0.1", first_->Port());
      instance.set_read_timeout(5);
      while (probing) {
        auto ready = instance.Get("/readyz");
        if (ready && ready->status == 503) sawUnready = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    // A commit already under way may still finish on the dying primary, and
    // a killed Patroni's PostgreSQL stops a moment later: probe from 1 s on.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double back = 1 + SecondsUntilReportsAreTaken(std::chrono::seconds(30), 100000 + round);
    probing = false;
    readiness.join();
    std::printf("%s of %s killed: reports taken again after %.1f s; /readyz said 503: %s\n",
                whole ? "Patroni" : "PostgreSQL", primary.c_str(), back,
                sawUnready ? "yes" : "no");
    EXPECT_GE(back, 1) << "reports were not taken again within 30 s";
    EXPECT_LE(back, 15) << "round " << round;
    EXPECT_NE(cluster_.Primary(), primary);
    if (whole) {
      EXPECT_TRUE(sawUnready);
      cluster_.StartNode(primary);
      ASSERT_TRUE(cluster_.Rejoin(primary)) << "round " << round;
    } else {
      ASSERT_TRUE(cluster_.WaitWhole(std::chrono::seconds(120))) << "round " << round;
    }
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  load.Stop();
  const auto acked = load.Acknowledged();
  std::printf("%zu acknowledged, %zu not\n", acked.size(), load.Failed());
  EXPECT_GT(acked.size(), 200u);
  ExpectNothingLostAndCountedOnce(acked);
}

// The synchronous standby lost for good: the primary makes the other
// standby synchronous and writes go on; a commit waiting meanwhile ends
// within the instance's own bound.
TEST_F(ClusterTest, StandbyKilledWritesGoOn) {
  SteadyLoad load(*door_, 4, 200000);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const std::string primary = cluster_.Primary();
  const auto standbys = cluster_.Standbys();
  ASSERT_EQ(standbys.size(), 2u);
  cluster_.KillPatroni(standbys[0]);
  const double back = SecondsUntilReportsAreTaken(std::chrono::seconds(30), 300000);
  std::printf("standby %s gone: reports taken %.1f s after\n", standbys[0].c_str(), back);
  EXPECT_GE(back, 0);
  EXPECT_LE(back, 8);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const size_t before = load.Acknowledged().size();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_GT(load.Acknowledged().size(), before + 20) << "writes stopped with one standby gone";
  EXPECT_EQ(cluster_.Primary(), primary);
  load.Stop();
  ExpectNothingLostAndCountedOnce(load.Acknowledged());
}

// With both standbys gone a strict synchronous commit would wait for ever:
// the instance cancels it after its own bound and answers 503, and the
// report is neither acknowledged nor counted twice when the standbys return.
TEST_F(ClusterTest, CommitWithNoStandbyEndsWith503) {
  const auto standbys = cluster_.Standbys();
  ASSERT_EQ(standbys.size(), 2u);
  for (const auto& standby : standbys) cluster_.KillPatroni(standby);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  httplib::Client instance("127.0.0.1", first_->Port());
  instance.set_read_timeout(20);
  const auto start = Clock::now();
  auto reply = instance.Post("/report.php", WriteReport(SampleReport(1)), "application/json");
  const double took = SecondsSince(start);
  ASSERT_TRUE(reply);
  std::printf("a commit with no standby: %d after %.1f s\n", reply->status, took);
  EXPECT_EQ(reply->status, 503);
  EXPECT_LE(took, 9.5) << "past what nginx gives an instance";
  for (const auto& standby : standbys) cluster_.StartNode(standby);
  ASSERT_TRUE(cluster_.WaitWhole(std::chrono::seconds(120)));
  ExpectNothingLostAndCountedOnce({});
}

// etcd keeps working with two members of three: no fail-over, no error.
TEST_F(ClusterTest, EtcdMemberKilledChangesNothing) {
  const std::string primary = cluster_.Primary();
  cluster_.KillEtcd(etcdKilled_ = 1);
  const LoadPlan plan = ThroughTheDoor(300);
  LoadOutcome outcome = PostLoad(plan);
  EXPECT_EQ(outcome.failed, 0u);
  EXPECT_EQ(outcome.acked.size(), plan.reports);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(cluster_.Primary(), primary);
  ExpectNothingLostAndCountedOnce(outcome.acked);
}

// A restore from the backup repository to a moment: every report
// acknowledged before it is there, none acknowledged after.
TEST_F(ClusterTest, PointInTimeRestoreHasWhatCameBeforeAndNothingAfter) {
  const LoadPlan plan = ThroughTheDoor(120);
  LoadOutcome before = PostLoad(plan);
  ASSERT_EQ(before.acked.size(), plan.reports);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  std::string moment = ProgramOutput({"psql", address_, "-tAc", "SELECT now()"});
  while (!moment.empty() && moment.back() == '\n') moment.pop_back();
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  LoadOutcome after = PostLoad(plan);  // seeds again, new ids
  ASSERT_EQ(after.acked.size(), plan.reports);

  TempDir dir;
  chmod(dir.Path("").c_str(), 0755);  // the server runs as the postgres account
  const std::string folder = dir.Path("restored");
  std::string maintenance;
  ASSERT_NO_THROW(maintenance = cluster_.Restore(moment, folder));
  struct Stop {
    std::string folder;
    ~Stop() { TestCluster::StopRestored(folder); }
  } stop{folder};
  const std::string database = address_.substr(address_.rfind('/') + 1, address_.find('?') - address_.rfind('/') - 1);
  const std::string restored =
      maintenance.replace(maintenance.find("/postgres?"), 10, "/" + database + "?");
  auto store = OpenStore(restored, 1);
  std::string detail;
  EXPECT_EQ(CountUnfaithful(*store, before.acked, detail, true), 0u) << detail;
  size_t present = 0;
  for (const auto& a : after.acked) present += store->LoadReport(a.id) ? 1 : 0;
  EXPECT_EQ(present, 0u) << "reports acknowledged after the moment came back";
  EXPECT_EQ(store->ReportCount(), static_cast<int64_t>(before.acked.size()));
  std::printf("restored to %s: %zu reports of before, %zu of after\n", moment.c_str(),
              before.acked.size(), present);
}

}  // namespace
}  // namespace tidora::server::test
