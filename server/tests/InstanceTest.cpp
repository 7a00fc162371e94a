// One instance as an operator runs it, without nginx in front: slow clients,
// caps and deadlines, health and readiness, draining on SIGTERM, metrics and
// the request log, and entry names that are not text. Loopback only, bounded
// in count and time; every process is stopped at the end.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "Support.h"

namespace tidora::server::test {
namespace {

using Clock = std::chrono::steady_clock;


// Whether the other end closed the connection within `limit`.
bool ClosedWithin(int fd, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, 50) <= 0) continue;
    char buffer[4096];
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return true;
  }
  return false;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string MakeCertificate(const TempDir& dir) {
  const std::string cert = dir.Path("cert.pem");
  if (RunTool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
               "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=localhost", "-days", "1",
               "-keyout", dir.Path("key.pem"), "-out", cert}) != 0)
    return "";
  return cert;
}

// Connections that trickle the start of a request, one byte to each every
// `every`, while a normal client keeps calling. The instance has two handler
// threads: one that gave each connection a thread would be stalled at once.
struct Trickle {
  const char* what;
  bool tls;
  int connections;
  std::chrono::milliseconds every;
  std::string head;
};

void PrintTo(const Trickle& trickle, std::ostream* out) { *out << trickle.what; }

class SlowClientTest : public ::testing::TestWithParam<Trickle> {};

TEST_P(SlowClientTest, SlowClientsDoNotStallALoneInstance) {
  const Trickle& trickle = GetParam();
  TempDir dir;
  std::vector<std::string> args = {"--db", dir.Path("service.db"), "--threads", "2"};
  if (trickle.tls) {
    std::string cert = MakeCertificate(dir);
    ASSERT_FALSE(cert.empty()) << "openssl could not make a certificate";
    args.insert(args.end(), {"--cert", cert, "--key", dir.Path("key.pem")});
  }
  ServerProcess instance(args);

  std::vector<int> slow;
  for (int i = 0; i < trickle.connections; ++i) {
    int fd = ConnectFrom("127.0.0.1", instance.Port());
    if (fd >= 0) slow.push_back(fd);
  }
  ASSERT_EQ(slow.size(), static_cast<size_t>(trickle.connections));
  std::atomic<bool> trickling{true};
  std::thread sender([&] {
    for (size_t at = 0; trickling && at < trickle.head.size(); ++at) {
      for (int fd : slow) (void)!send(fd, &trickle.head[at], 1, MSG_NOSIGNAL);
      for (auto waited = Clock::duration(); trickling && waited < trickle.every;
           waited += std::chrono::milliseconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  auto client = std::make_unique<httplib::Client>(
      (trickle.tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(instance.Port()));
  client->enable_server_certificate_verification(false);
  client->set_connection_timeout(5);
  client->set_read_timeout(20);
  std::vector<double> latencyMs;
  auto until = Clock::now() + std::max<Clock::duration>(3 * trickle.every, std::chrono::seconds(3));
  for (size_t i = 0; Clock::now() < until && i < 400; ++i) {
    auto started = Clock::now();
    auto init = client->Get("/api.init.php");
    ASSERT_TRUE(init) << "init not answered while slow clients were connected";
    EXPECT_EQ(init->status, 200);
    auto report = client->Post("/report.php", WriteReport(SampleReport(i)), "application/json");
    ASSERT_TRUE(report) << "report not answered while slow clients were connected";
    EXPECT_EQ(report->status, 200);
    latencyMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  trickling = false;
  sender.join();
  for (int fd : slow) close(fd);
  std::printf("%s: %zu init+report pairs beside %d slow connections; p50 %.1f ms, p99 %.1f ms\n",
              trickle.what, latencyMs.size(), trickle.connections, Percentile(latencyMs, 50),
              Percentile(latencyMs, 99));
  // Not a speed figure (that is LoadBench's): a stalled instance would
  // answer only as the slow connections reach their 10 s deadline.
  EXPECT_LT(Percentile(latencyMs, 100), 2000.0);
}

INSTANTIATE_TEST_SUITE_P(
    Trickles, SlowClientTest,
    ::testing::Values(
        Trickle{"http", false, 40, std::chrono::milliseconds(2000),
                "GET /api.init.php HTTP/1.1\r\nHost: x\r\n"},
        // Not even TLS' first message is ever finished.
        Trickle{"https", true, 200, std::chrono::milliseconds(200),
                std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 slow client", 24)}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(InstanceLimitTest, DeadlinesAndCapsEndWhatHoldsConnections) {
  TempDir dir;
  ServiceConfig config;
  config.requestSeconds = 1;
  config.idleSeconds = 1;
  config.maxPerAddress = 3;
  RunningService service(dir.Path("service.db"), config);

  // A request that never ends its headers, and a connection that says
  // nothing, are both closed at the request deadline; a kept connection at
  // the idle time.
  int partial = ConnectFrom("127.0.0.1", service.Port());
  int silent = ConnectFrom("127.0.0.1", service.Port());
  int kept = ConnectFrom("127.0.0.1", service.Port());
  ASSERT_TRUE(partial >= 0 && silent >= 0 && kept >= 0);
  const std::string start = "GET /api.init.php HTTP/1.1\r\nHost: x\r\n";
  ASSERT_EQ(send(partial, start.data(), start.size(), MSG_NOSIGNAL), (ssize_t)start.size());
  const std::string whole = start + "\r\n";
  ASSERT_EQ(send(kept, whole.data(), whole.size(), MSG_NOSIGNAL), (ssize_t)whole.size());
  char reply[16] = {};
  ASSERT_GT(recv(kept, reply, sizeof reply - 1, 0), 0);
  EXPECT_EQ(std::string(reply, 12), "HTTP/1.1 200");
  for (int fd : {partial, silent, kept}) {
    EXPECT_TRUE(ClosedWithin(fd, std::chrono::milliseconds(3000)));
    close(fd);
  }

  // Three connections from one network are held, a fourth (another address
  // of that /24) closed at once; the trusted proxy's
  // address is not capped, and another network has its own three.
  std::vector<int> held;
  for (int i = 0; i < 3; ++i) held.push_back(ConnectFrom("127.0.0.2", service.Port()));
  int fourth = ConnectFrom("127.0.0.4", service.Port());
  ASSERT_GE(fourth, 0);
  EXPECT_TRUE(ClosedWithin(fourth, std::chrono::milliseconds(500)));
  close(fourth);
  for (int fd : held) EXPECT_FALSE(ClosedWithin(fd, std::chrono::milliseconds(50)));
  int other = ConnectFrom("127.0.1.3", service.Port());
  EXPECT_FALSE(ClosedWithin(other, std::chrono::milliseconds(100)));
  close(other);
  auto init = service.Client().Get("/api.init.php");
  ASSERT_TRUE(init);
  EXPECT_EQ(init->status, 200);
  for (int fd : held) close(fd);
}

int StatusOf(httplib::Client& client, const std::string& path) {
  auto reply = client.Get(path);
  return reply ? reply->status : -1;
}

TEST(InstanceHealthTest, ReadinessFollowsTheDatabaseAndHealthTheProcess) {
  if (!StorePlace::Available(Backend::Postgres)) GTEST_SKIP() << "no PostgreSQL for this run";
  StoppablePostgres postgres;
  ServerProcess instance({"--db", postgres.Address(), "--threads", "4"});
  httplib::Client client("127.0.0.1", instance.Port());
  client.set_read_timeout(10);
  EXPECT_EQ(StatusOf(client, "/healthz"), 200);
  EXPECT_EQ(StatusOf(client, "/readyz"), 200);

  postgres.Stop();
  auto asked = Clock::now();
  EXPECT_EQ(StatusOf(client, "/readyz"), 503);
  double seconds = std::chrono::duration<double>(Clock::now() - asked).count();
  EXPECT_LT(seconds, 3.0) << "readiness waited on the database";
  EXPECT_EQ(StatusOf(client, "/healthz"), 200);
  // The calls say the service is unavailable, not that it failed.
  EXPECT_EQ(StatusOf(client, "/api.init.php"), 503);
  auto report = client.Post("/report.php", WriteReport(SampleReport(1)), "application/json");
  ASSERT_TRUE(report);
  EXPECT_EQ(report->status, 503);
  EXPECT_EQ(report->body.find("\"pk\""), std::string::npos);
}

// SIGHUP changes nothing. SIGTERM in the middle of a load: the listener
// closes, what was received is answered, the program exits 0, and every
// acknowledged report is in the database, whole.
TEST(InstanceHealthTest, SigtermUnderLoadLosesNoAcknowledgedReport) {
  TempDir dir;
  const std::string database = dir.Path("service.db");
  ServerProcess instance({"--db", database, "--threads", "4"});
  instance.Signal(SIGHUP);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto still = httplib::Client("127.0.0.1", instance.Port()).Get("/healthz");
  ASSERT_TRUE(still) << "SIGHUP ended the program";

  LoadPlan plan;
  plan.port = instance.Port();
  plan.connections = 8;
  plan.reports = 600;
  plan.limit = std::chrono::seconds(60);
  std::atomic<bool> signalled{false};
  plan.onAck = [&](size_t acked) {
    if (acked >= 150 && !signalled.exchange(true)) instance.Signal(SIGTERM);
  };
  LoadOutcome load = PostLoad(plan);
  ASSERT_TRUE(signalled);
  EXPECT_EQ(instance.Stop(), 0);
  std::printf("SIGTERM after 150: %zu acknowledged, %zu failed of %zu\n", load.acked.size(),
              load.failed, load.attempted);
  EXPECT_GE(load.acked.size(), 150u);
  EXPECT_LT(load.acked.size(), plan.reports) << "the instance went on accepting";
  std::string detail;
  auto store = OpenStore(database);
  EXPECT_EQ(CountUnfaithful(*store, load.acked, detail), 0u) << detail;
  EXPECT_LE(store->ReportCount(), static_cast<int64_t>(load.acked.size() + plan.connections));
}

// A process and its children (a PostgreSQL server's backends) stopped with
// SIGSTOP, and continued when this goes, whatever the test did meanwhile.
class Frozen {
 public:
  explicit Frozen(pid_t pid) {
    if (pid <= 0) return;
    pids_.push_back(pid);
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::ifstream stat(entry.path() / "stat");
      std::string text;
      std::getline(stat, text);
      size_t close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 2));
      char state;
      long parent = 0;
      if (rest >> state >> parent && parent == pid) pids_.push_back(std::stoi(entry.path().filename()));
    }
    for (pid_t each : pids_) kill(each, SIGSTOP);
  }
  ~Frozen() { Thaw(); }
  void Thaw() {
    for (pid_t each : pids_) kill(each, SIGCONT);
    pids_.clear();
  }
  size_t Count() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

// Every database worker stuck on a frozen PostgreSQL, and more reports
// coming than they and the queue hold: health and metrics (over TLS, a
// handshake each) answer within milliseconds throughout, every report is
// answered 503 with Retry-After by the queue's or the answer's deadline,
// and once PostgreSQL continues the instance stores reports again by itself.
TEST(InstanceHealthTest, AFrozenDatabaseStallsNoAnswerOfTheInstanceItself) {
  if (!StorePlace::Available(Backend::Postgres)) GTEST_SKIP() << "no PostgreSQL for this run";
  StoppablePostgres postgres;
  TempDir dir;
  ServiceConfig config;
  std::string cert = MakeCertificate(dir);
  ASSERT_FALSE(cert.empty());
  config.certFile = cert;
  config.keyFile = dir.Path("key.pem");
  config.threads = 4;
  config.queueLength = 8;
  config.queueWaitMs = 1000;
  config.answerSeconds = 3;
  RunningService service(postgres.Address(), config);
  auto client = [&] {
    auto made = std::make_unique<httplib::Client>("https://127.0.0.1:" +
                                                  std::to_string(service.Port()));
    made->enable_server_certificate_verification(false);
    made->set_connection_timeout(5);
    made->set_read_timeout(15);
    return made;
  };
  auto report = [&] {
    auto reply = client()->Post("/report.php", WriteReport(SampleReport(1)), "application/json");
    return reply ? reply->status : -1;
  };
  ASSERT_EQ(report(), 200);

  Frozen frozen(postgres.Pid());
  ASSERT_GE(frozen.Count(), 2u) << "the postmaster and its backends";
  std::atomic<bool> loading{true};
  std::vector<double> ownMs;
  std::thread watcher([&] {
    while (loading) {
      for (const char* path : {"/healthz", "/metrics"}) {
        auto started = Clock::now();
        auto reply = client()->Get(path);  // a new connection: a TLS handshake each time
        ownMs.push_back(
            reply && reply->status == 200
                ? std::chrono::duration<double, std::milli>(Clock::now() - started).count()
                : 1e9);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  constexpr int kPosts = 24;
  std::vector<int> statuses(kPosts);
  std::vector<double> seconds(kPosts);
  std::vector<bool> retryAfter(kPosts);
  std::vector<std::thread> posters;
  for (int i = 0; i < kPosts; ++i) {
    posters.emplace_back([&, i] {
      auto started = Clock::now();
      auto reply = client()->Post("/report.php", WriteReport(SampleReport(i)), "application/json");
      seconds[i] = std::chrono::duration<double>(Clock::now() - started).count();
      statuses[i] = reply ? reply->status : -1;
      retryAfter[i] = reply && reply->has_header("Retry-After");
    });
  }
  for (auto& poster : posters) poster.join();
  loading = false;
  watcher.join();
  frozen.Thaw();

  int atOnce = 0;
  for (int i = 0; i < kPosts; ++i) {
    EXPECT_EQ(statuses[i], 503) << "post " << i;
    EXPECT_TRUE(retryAfter[i]) << "post " << i;
    EXPECT_LT(seconds[i], config.answerSeconds + 2.0) << "post " << i;
    if (seconds[i] < 0.5) ++atOnce;
  }
  // More than the workers and the queue hold are told at the door.
  EXPECT_GE(atOnce, kPosts - config.threads - config.queueLength - 2);
  std::printf("own answers while frozen: %zu, p50 %.1f ms, max %.1f ms; %d of %d reports 503 at once\n",
              ownMs.size(), Percentile(ownMs, 50), Percentile(ownMs, 100), atOnce, kPosts);
  ASSERT_FALSE(ownMs.empty());
  // Waiting on the database would take a second or more (the probe's and
  // the answer's deadlines); the rest is this busy machine's noise.
  EXPECT_LT(Percentile(ownMs, 50), 50.0);
  EXPECT_LT(Percentile(ownMs, 100), 900.0) << "health or metrics waited on the database";

  bool recovered = false;
  for (auto until = Clock::now() + std::chrono::seconds(20); !recovered && Clock::now() < until;) {
    recovered = report() == 200;
    if (!recovered) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(recovered) << "no report stored after PostgreSQL continued";
}

TEST(InstanceMetricsTest, MetricsAnswerLoopbackScrapersOnlyAndTheLogNamesNoUser) {
  TempDir dir;
  const std::string log = dir.Path("instance.log");
  ServerProcess instance({"--db", dir.Path("service.db"), "--log"}, log);
  httplib::Client client("127.0.0.1", instance.Port());
  const std::string user = "1A2B3C4D2405010ABC1234567800FF00";
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    auto report = client.Post("/report.php", {{"User-Union", user}, {"User-Version", "1.0.0.1"}},
                              WriteReport(SampleReport(i)), "application/json");
    ASSERT_TRUE(report);
    ASSERT_EQ(report->status, 200);
    ids.push_back(report->body.substr(7, 24));
    auto page = client.Get("/?report=" + ids.back());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
  }
  ASSERT_TRUE(client.Get("/entry/file/secret-name.exe"));
  ASSERT_TRUE(client.Get("/api.init.php", {{"X-Real-IP", "203.0.113.9"}}));
  ASSERT_TRUE(client.Get("/api.init.php", {{"X-Real-IP", "not an address"}}));
  // An address with a zone, or with more after it, would forge the log line.
  ASSERT_TRUE(client.Get("/api.init.php", {{"X-Real-IP", "fe80::1%eth0 203.0.113.66"}}));
  ASSERT_TRUE(client.Get("/api.init.php", {{"X-Real-IP", "203.0.113.67 POST report 200"}}));

  auto metrics = client.Get("/metrics");
  ASSERT_TRUE(metrics);
  ASSERT_EQ(metrics->status, 200);
  for (const char* series :
       {"tidora_http_requests_total{route=\"report\",status=\"200\"} 5",
        "tidora_http_requests_total{route=\"report_page\",status=\"200\"} 5",
        "tidora_http_request_duration_seconds_bucket{route=\"report\",le=\"+Inf\"} 5",
        "tidora_reports_stored_total 5", "tidora_fold_lag_seconds ",
        "tidora_fold_backlog_reports ", "tidora_connections_open ",
        "tidora_database_answering 1", "tidora_commit_batch_reports_sum 5",
        "tidora_commit_duration_seconds_count ", "tidora_pool_waits_total "})
    EXPECT_NE(metrics->body.find(series), std::string::npos) << series << "\n" << metrics->body;
  // What a proxy relays came from elsewhere.
  auto relayed = client.Get("/metrics", {{"X-Real-IP", "127.0.0.1"}});
  ASSERT_TRUE(relayed);
  EXPECT_EQ(relayed->status, 404);

  instance.Stop();
  std::string text = ReadFile(log);
  std::istringstream lines(text);
  std::string line;
  const std::regex request(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \S+ (GET|POST|HEAD) [a-z_]+ \d{3} \d+\.\dms \d+B)");
  size_t requests = 0;
  bool realAddress = false, fakeAddress = false;
  while (std::getline(lines, line)) {
    for (const auto& id : ids) EXPECT_EQ(line.find(id), std::string::npos) << line;
    EXPECT_EQ(line.find(user), std::string::npos) << line;
    EXPECT_EQ(line.find("secret-name"), std::string::npos) << line;
    if (std::regex_match(line, request)) ++requests;
    if (line.find(" 203.0.113.9 GET init 200 ") != std::string::npos) realAddress = true;
    for (const char* fake : {"not an address", "203.0.113.66", "203.0.113.67", "%eth0"})
      if (line.find(fake) != std::string::npos) fakeAddress = true;
  }
  EXPECT_EQ(requests, 17u) << text;
  EXPECT_TRUE(realAddress) << "X-Real-IP from the trusted proxy not logged\n" << text;
  EXPECT_FALSE(fakeAddress);
}

// The start line names the database without its password.
TEST(InstanceMetricsTest, TheLogShowsNoDatabasePassword) {
  if (!StorePlace::Available(Backend::Postgres)) GTEST_SKIP() << "no PostgreSQL for this run";
  StorePlace place(Backend::Postgres);
  TempDir dir;
  const std::string log = dir.Path("instance.log");
  ServerProcess instance({"--db", place.Location() + "&password=Hunter2-secret"}, log);
  EXPECT_EQ(instance.Stop(), 0);
  std::string text = ReadFile(log);
  EXPECT_EQ(text.find("Hunter2"), std::string::npos) << text;
  EXPECT_NE(text.find("password=***"), std::string::npos) << text;
}

// Entry names are UTF-8 text. Bytes that are not, or a NUL that a C string
// would cut at (showing another name's figures), name nothing on either
// back end; the text name beside them still has its page.
class EntryNameTest : public ::testing::TestWithParam<Backend> {};

TEST_P(EntryNameTest, NamesThatAreNotTextAreNotFound) {
  if (!StorePlace::Available(GetParam())) GTEST_SKIP() << "back end not available";
  StorePlace place(GetParam());
  RunningService service(place.Location());
  auto client = service.Client();
  for (int user = 0; user < 6; ++user) {
    UsageReport report = SampleReport(4);
    report.startups = {{"Tool", "HKCU", SwitchState::Unknown}};
    ReportOrigin origin;
    origin.userId = "user" + std::to_string(user);
    origin.received = 1700000000;
    service.Data().AddReport(report, origin);
  }
  FoldAll(service.Data());
  auto known = client.Get("/entry/hkcu/tool");
  ASSERT_TRUE(known);
  EXPECT_EQ(known->status, 200);
  for (const char* path :
       {"/entry/hkcu/%FF", "/entry/hkcu/tool%00", "/entry/hkcu/tool%00x", "/entry/hkcu/%00",
        "/entry/hkcu/%C0%AF", "/entry/hkcu/%ED%A0%80", "/entry/hkcu/%F4%90%80%80",
        "/entry/hkcu/tool%E2%82"}) {
    auto page = client.Get(path);
    ASSERT_TRUE(page) << path;
    EXPECT_EQ(page->status, 404) << path;
  }
  auto korean = client.Get("/entry/hkcu/%ED%95%9C%EA%B8%80");
  ASSERT_TRUE(korean);
  EXPECT_EQ(korean->status, 200);
}

INSTANTIATE_TEST_SUITE_P(Backends, EntryNameTest,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return std::string(BackendName(info.param)); });

}  // namespace
}  // namespace tidora::server::test
