// The front door an operator runs: nginx before two instances, with
// Prometheus beside them. Readiness and draining take an instance out of
// rotation without losing an acknowledged report; the limits hold; no log
// names a report; the figures reach Prometheus. Loopback only, bounded in
// count and time; every process is stopped at the end, also on failure.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "Support.h"

namespace tidora::server::test {
namespace {

using Clock = std::chrono::steady_clock;

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void Print(const char* what, const LoadOutcome& load) {
  std::printf("%s: %zu acknowledged, %zu failed of %zu in %.2f s; p50 %.1f ms, p99 %.1f ms\n",
              what, load.acked.size(), load.failed, load.attempted, load.seconds,
              Percentile(load.latencyMs, 50), Percentile(load.latencyMs, 99));
}

class FrontDoorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!StorePlace::Available(Backend::Postgres))
      GTEST_SKIP() << "no PostgreSQL server for this run";
    place_ = std::make_unique<StorePlace>(Backend::Postgres);
  }
  std::unique_ptr<StorePlace> place_;
};

// One instance's database stops: its /readyz says 503 and its calls 503;
// nginx takes those as failures, sends the page and init calls on to the
// other instance, and after two of them sends it nothing for a while.
TEST_F(FrontDoorTest, AnInstanceWhoseDatabaseStopsLeavesTheRotation) {
  StoppablePostgres lonely;
  ServerProcess losing({"--db", lonely.Address(), "--threads", "4"});
  ServerProcess staying({"--db", place_->Location(), "--threads", "4"});
  FrontDoor nginx({losing.Port(), staying.Port()});
  auto client = nginx.Client();
  for (int i = 0; i < 4; ++i) {
    auto init = client.Get("/api.init.php");
    ASSERT_TRUE(init);
    EXPECT_EQ(init->status, 200);
  }

  lonely.Stop();
  httplib::Client direct("127.0.0.1", losing.Port());
  auto ready = direct.Get("/readyz");
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->status, 503);

  int initOk = 0;
  for (int i = 0; i < 20; ++i) {
    auto init = client.Get("/api.init.php");
    if (init && init->status == 200) ++initOk;
  }
  EXPECT_EQ(initOk, 20) << "nginx did not send the calls on to the ready instance";
  int reportsOk = 0;
  for (int i = 0; i < 20; ++i) {
    auto report = client.Post("/report.php", WriteReport(SampleReport(i)), "application/json");
    if (report && report->status == 200) ++reportsOk;
  }
  std::printf("after the database stopped: %d of 20 inits, %d of 20 reports answered 200\n",
              initOk, reportsOk);
  EXPECT_EQ(reportsOk, 20) << "nginx kept sending reports to the instance without a database";
}

// SIGTERM to one of two instances in the middle of a load through nginx: the
// instance closes its listener, nginx sends new requests to the other, the
// drained instance exits 0, and every acknowledged report is stored whole.
TEST_F(FrontDoorTest, SigtermToOneInstanceUnderLoadLosesNoAcknowledgedReport) {
  ServerProcess first({"--db", place_->Location(), "--threads", "4"});
  ServerProcess second({"--db", place_->Location(), "--threads", "4"});
  FrontDoor nginx({first.Port(), second.Port()});
  LoadPlan plan;
  plan.port = nginx.Port();
  plan.tls = true;
  plan.connections = 8;
  plan.reports = 500;
  plan.limit = std::chrono::seconds(60);
  std::atomic<bool> signalled{false};
  plan.onAck = [&](size_t acked) {
    if (acked >= 150 && !signalled.exchange(true)) first.Signal(SIGTERM);
  };
  LoadOutcome load = PostLoad(plan);
  Print("one instance drained", load);
  ASSERT_TRUE(signalled);
  EXPECT_EQ(first.Stop(), 0);
  std::string detail;
  EXPECT_EQ(CountUnfaithful(*OpenStore(place_->Location()), load.acked, detail), 0u) << detail;
  // Only a post caught on a connection the instance closed may fail.
  EXPECT_LE(load.failed, 2u);
  EXPECT_GE(load.acked.size(), plan.reports - 2);
}

// After a load and every report's page, neither nginx's log nor the
// instances' names a report id, a user id or an entry's name; both have a
// line per request with the client's address.
TEST_F(FrontDoorTest, NoLogNamesAReport) {
  TempDir dir;
  ServerProcess first({"--db", place_->Location(), "--log"}, dir.Path("first.log"));
  ServerProcess second({"--db", place_->Location(), "--log"}, dir.Path("second.log"));
  FrontDoor nginx({first.Port(), second.Port()});
  LoadPlan plan;
  plan.port = nginx.Port();
  plan.tls = true;
  plan.connections = 4;
  plan.reports = 60;
  plan.realSized = true;
  LoadOutcome load = PostLoad(plan);
  ASSERT_EQ(load.acked.size(), plan.reports);
  auto client = nginx.Client();
  for (const auto& acked : load.acked) {
    auto page = client.Get("/?report=" + acked.id);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
  }
  auto entry = client.Get("/entry/hkcu/private-tool-name");
  ASSERT_TRUE(entry);
  auto stored = OpenStore(place_->Location())->LoadReport(load.acked[0].id);
  ASSERT_TRUE(stored);
  const std::string user = stored->origin.userId;
  first.Stop();
  second.Stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // nginx flushes each second

  struct Log {
    const char* what;
    std::string text;
  } logs[] = {{"nginx", ReadFile(nginx.Folder() + "/access.log")},
              {"nginx errors", ReadFile(nginx.Folder() + "/error.log")},
              {"first instance", ReadFile(dir.Path("first.log"))},
              {"second instance", ReadFile(dir.Path("second.log"))}};
  for (const auto& log : logs) {
    for (const auto& acked : load.acked)
      ASSERT_EQ(log.text.find(acked.id), std::string::npos) << log.what << " names a report";
    if (!user.empty()) EXPECT_EQ(log.text.find(user), std::string::npos) << log.what;
    EXPECT_EQ(log.text.find("private-tool-name"), std::string::npos) << log.what;
  }
  const std::string& access = logs[0].text;
  EXPECT_NE(access.find(" 127.0.0.1 GET page 200 "), std::string::npos) << access.substr(0, 2000);
  EXPECT_NE(access.find(" 127.0.0.1 POST report 200 "), std::string::npos);
  EXPECT_NE(access.find(" 127.0.0.1 GET entry_page "), std::string::npos);
  size_t instanceLines = 0;
  for (const auto& log : {logs[2].text, logs[3].text}) {
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line))
      if (line.find(" 127.0.0.1 ") != std::string::npos && line.find("ms ") != std::string::npos)
        ++instanceLines;
  }
  EXPECT_EQ(instanceLines, 2 * plan.reports + 1);
}

// Holds and pages are limited per client address as reports are; plain init
// calls are not; every reply tells the browser to stay on HTTPS; the
// instances' figures are not for outside eyes.
TEST_F(FrontDoorTest, HoldsAndPagesAreRateLimitedAndMetricsStayInside) {
  ServerProcess instance({"--db", place_->Location()});
  FrontDoor nginx({instance.Port()}, "1r/m", 3);
  auto client = nginx.Client();
  auto statuses = [&](const std::function<httplib::Result()>& call) {
    std::vector<int> seen;
    for (int i = 0; i < 6; ++i) {
      auto reply = call();
      seen.push_back(reply ? reply->status : -1);
    }
    return seen;
  };
  EXPECT_EQ(statuses([&] { return client.Get("/api.init.php", {{"User-Command", "hold"}}); }),
            (std::vector<int>{200, 200, 200, 200, 429, 429}));
  EXPECT_EQ(statuses([&] { return client.Get("/api.init.php"); }),
            (std::vector<int>{200, 200, 200, 200, 200, 200}));
  // Report and entry pages share one allowance.
  auto pages = statuses([&] { return client.Get("/entry/hkcu/tool"); });
  EXPECT_EQ(pages, (std::vector<int>{200, 200, 200, 200, 429, 429}));
  auto report = client.Get("/?report=AAAAAAAAAAAAAAAAAAAAAAAA");
  ASSERT_TRUE(report);
  EXPECT_EQ(report->status, 429);

  auto init = client.Get("/api.init.php");
  ASSERT_TRUE(init);
  EXPECT_EQ(init->get_header_value("Strict-Transport-Security"), "max-age=31536000");
  auto metrics = client.Get("/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->status, 404);
  EXPECT_EQ(metrics->body.find("tidora_"), std::string::npos);
}

// scripts/scaled's whole road: the replicated database, two instances,
// nginx and Prometheus; a report posted through nginx shows in Prometheus'
// figures, beside every Patroni's and PostgreSQL's.
TEST(ScaledRoadTest, PrometheusReadsTheInstancesFigures) {
  TempDir dir;
  chmod(dir.Path("").c_str(), 0755);  // PostgreSQL and nginx's workers run as others under root
  if (RunTool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
               "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=localhost", "-days", "1",
               "-keyout", dir.Path("key.pem"), "-out", dir.Path("cert.pem")}) != 0)
    GTEST_FAIL() << "openssl could not make a certificate";
  const std::string road = dir.Path("road");
  struct Stopper {
    std::string road;
    ~Stopper() { RunTool({TIDORA_SERVER_SOURCE "/scripts/scaled", "stop", road}, std::chrono::seconds(60)); }
  } stopper{road};
  setenv("TIDORA_SERVER", TIDORA_SERVER_EXE, 1);
  setenv("TIDORA_SCRAPE_INTERVAL", "1s", 1);
  setenv("TIDORA_PROMETHEUS_PORT", std::to_string(FreePort()).c_str(), 1);
  const int port = FreePort();
  ASSERT_EQ(RunTool({TIDORA_SERVER_SOURCE "/scripts/scaled", "start", road, std::to_string(port),
                     dir.Path("cert.pem"), dir.Path("key.pem"), "2"},
                    std::chrono::seconds(300)),
            0);
  std::string prometheus = ReadFile(road + "/prometheus.address");
  while (!prometheus.empty() && prometheus.back() == '\n') prometheus.pop_back();
  ASSERT_FALSE(prometheus.empty());

  httplib::Client front("https://127.0.0.1:" + std::to_string(port));
  front.enable_server_certificate_verification(false);
  const int posted = 3;
  for (int i = 0; i < posted; ++i) {
    auto report = front.Post("/report.php", WriteReport(SampleReport(i)), "application/json");
    ASSERT_TRUE(report);
    ASSERT_EQ(report->status, 200);
  }

  httplib::Client api("http://" + prometheus);
  double seen = -1;
  auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    auto reply = api.Get("/api/v1/query?query=sum(tidora_reports_stored_total)");
    if (reply && reply->status == 200) {
      auto json = nlohmann::json::parse(reply->body, nullptr, false);
      auto& result = json["data"]["result"];
      if (result.is_array() && !result.empty())
        seen = std::stod(result[0]["value"][1].get<std::string>());
      if (seen == posted) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_EQ(seen, posted) << "Prometheus did not read the reports stored";
  auto up = api.Get("/api/v1/query?query=sum(up{job=\"tidora\"})");
  ASSERT_TRUE(up);
  EXPECT_NE(up->body.find("\"2\""), std::string::npos) << up->body;
  // Patroni's own figures from all three nodes, and PostgreSQL's through
  // the exporter, one primary among them.
  const std::pair<const char*, const char*> figures[] = {
      {"sum(patroni_postgres_running)", "\"3\""},
      {"sum(patroni_primary)", "\"1\""},
      {"sum(up{job=\"postgres\"})", "\"1\""}};
  for (const auto& [query, value] : figures) {
    auto reply = api.Get(std::string("/api/v1/query?query=") + query);
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->body.find(value), std::string::npos) << query << ": " << reply->body;
  }
}

}  // namespace
}  // namespace tidora::server::test
