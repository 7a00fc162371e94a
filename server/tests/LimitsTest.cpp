// Every wait on the database ends: a lock another session holds, a server
// that accepts connections and never answers, and a pool whose connections
// are all busy each give an error within seconds, and the web part tells
// the client to come back (503) when the store is only busy.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "Support.h"

namespace tidora::server::test {
namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A session of its own holding a table's strongest lock until it ends.
class TableLock {
 public:
  TableLock(const std::string& location, const std::string& table)
      : db_(PQconnectdb(location.c_str())) {
    PGresult* result =
        PQexec(db_, ("BEGIN; LOCK TABLE " + table + " IN ACCESS EXCLUSIVE MODE").c_str());
    ok_ = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
  }
  ~TableLock() { PQfinish(db_); }
  bool Held() const { return ok_; }

 private:
  PGconn* db_;
  bool ok_ = false;
};

class PostgresLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!StorePlace::Available(Backend::Postgres)) GTEST_SKIP() << "no PostgreSQL in this run";
    place_ = std::make_unique<StorePlace>(Backend::Postgres);
  }
  std::unique_ptr<StorePlace> place_;
};

// The front proxy gives up after 10 s: a request held by a lock must have
// its error well before, for writes and reads alike.
TEST_F(PostgresLimits, ALockHeldElsewhereFailsTheRequestInsteadOfHoldingIt) {
  auto store = OpenStore(place_->Location());
  TableLock lock(place_->Location(), "settings");
  ASSERT_TRUE(lock.Held());
  struct Call {
    const char* what;
    std::function<void()> run;
  } calls[] = {
      {"write", [&] { store->ChangeSettings({{"notify", "\"https://a\""}}); }},
      {"read", [&] { store->Settings(); }},
  };
  for (const auto& call : calls) {
    auto start = Clock::now();
    EXPECT_THROW(call.run(), StoreError) << call.what;
    EXPECT_LT(SecondsSince(start), 8.0) << call.what;
  }
}

// A listener that completes TCP handshakes (the kernel does) but never
// accepts or answers: a PostgreSQL server that hangs.
TEST(ConnectLimit, AServerThatNeverAnswersIsGivenUpOn) {
  int silent = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(listen(silent, 16), 0);
  ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::string location = "postgresql://tidora@127.0.0.1:" +
                               std::to_string(ntohs(address.sin_port)) + "/postgres";
  auto start = Clock::now();
  EXPECT_THROW(OpenStore(location), StoreError);
  EXPECT_LT(SecondsSince(start), 9.0);
  close(silent);
}

// One reading connection, stuck behind a lock: the next reader waits the
// pool's wait and is told the store is busy, and once the connection is
// back the store answers again.
TEST_F(PostgresLimits, APoolWithEveryConnectionOutSaysBusy) {
  StoreOptions options;
  options.connections = 1;
  options.poolWait = std::chrono::milliseconds(300);
  auto store = OpenStore(place_->Location(), options);
  std::future<void> stuck;
  {
    TableLock lock(place_->Location(), "settings");
    ASSERT_TRUE(lock.Held());
    stuck = std::async(std::launch::async, [&] { store->Settings(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let it lease the one
    auto start = Clock::now();
    EXPECT_THROW(store->HoldCount(), StoreBusy);
    EXPECT_LT(SecondsSince(start), 1.5);
  }
  try {
    stuck.get();  // the lock's end or its timeout, whichever came first
  } catch (const StoreError&) {
  }
  EXPECT_EQ(store->HoldCount(), 0);
  const Store::PoolWaits waits = store->ReaderWaits();
  EXPECT_EQ(waits.timeouts, 1);
  EXPECT_GE(waits.waits, 1);
  EXPECT_GE(waits.waitSeconds, 0.25);
  EXPECT_GE(waits.takes, 3);
}

// A store whose every call finds it busy.
class BusyStore : public Store {
 public:
  [[noreturn]] static void Busy() { throw StoreBusy("busy"); }
  std::map<std::string, std::string> Settings() const override { Busy(); }
  void ChangeSettings(const std::vector<std::pair<std::string, std::string>>&) override { Busy(); }
  void RecordHold(const std::string&, int64_t) override { Busy(); }
  int64_t HoldCount() const override { Busy(); }
  std::string AddReport(const UsageReport&, const ReportOrigin&) override { Busy(); }
  std::optional<StoredReport> LoadReport(const std::string&) const override { Busy(); }
  int64_t ReportCount() const override { Busy(); }
  EntryStats LoadEntry(const std::string&, const std::string&, int64_t, int64_t,
                       size_t) const override {
    Busy();
  }
  std::vector<int64_t> CrowdUsers(CrowdKind, const std::vector<std::string>&,
                                  int64_t) const override {
    Busy();
  }
  FreedStanding CompareFreed(const std::string&, int64_t, int64_t) const override { Busy(); }
  size_t Fold(size_t) override { Busy(); }
  bool MayFold() override { Busy(); }
  Backlog FoldBacklog() const override { Busy(); }
  int64_t ForgetUser(const std::string&) override { Busy(); }
  Upkeep Maintain(int64_t, int64_t) override { Busy(); }
  PoolWaits ReaderWaits() const override { return {}; }
  std::vector<std::pair<std::string, std::string>> PagePlans() const override { Busy(); }
  std::string IntegrityCheck() const override { Busy(); }
};

TEST(BusyStore, EveryRouteAnswers503) {
  BusyStore store;
  Service service(store, ServiceConfig{});
  const int port = service.Bind();
  std::thread serving([&] { service.Run(); });
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(10);
  struct Case {
    const char* what;
    httplib::Result result;
  } cases[] = {
      {"init", client.Get("/api.init.php")},
      {"hold", client.Get("/api.init.php", {{"User-Command", "hold"}})},
      {"report", client.Post("/report.php", WriteReport(SampleReport(1)), "application/json")},
      {"report page", client.Get("/?report=AAAAAAAAAAAAAAAAAAAAAAAA")},
      {"entry page", client.Get("/entry/hkcu/updater")},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.result) << c.what;
    EXPECT_EQ(c.result->status, 503) << c.what;
  }
  service.Stop();
  serving.join();
}

}  // namespace
}  // namespace tidora::server::test
