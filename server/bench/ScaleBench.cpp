// Reports/s and latency percentiles of the service on each road, in one run
// on this machine, with reports of the size the program really sends (see
// RealReports.h): one instance on SQLite, one on PostgreSQL, one and two on
// PostgreSQL behind nginx (TLS). Each load posts the same reports from the
// same number of connections; afterwards every acknowledged report is read
// back from the database and compared with what was sent. Beside each road
// stands the database's own limit for the same reports (DirectWrite.h), how
// far the crowd figures trailed the reports while the load ran (fold lag),
// and the CPU seconds per report of the service's, the database's and
// nginx's processes. Loopback only,
// bounded in count and time; everything it starts is stopped.
//
//   ScaleBench [--reports N] [--connections N] [--threads N] [--seconds N]
//              [--roads sqlite,postgres,nginx,two,cluster]   (default: the first four;
//              cluster: two instances behind nginx on a replicated database,
//              scripts/cluster, which takes a minute to start)
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "Cluster.h"
#include "DirectWrite.h"
#include "Support.h"

using namespace tidora::server;
using namespace tidora::server::test;

namespace {

struct Row {
  std::string road;
  LoadOutcome load;
  size_t lost = 0;
  double limit = 0;       // the database's own reports/s for these reports
  double lagP99 = 0;      // seconds the oldest uncounted report had waited
  double drained = 0;     // seconds after the load until nothing waited
  double cpuPerReport = 0;  // service processes' CPU ms per acknowledged report
  // The same for the database server's and nginx's processes; below 0 where
  // the road has none of its own.
  double databaseCpuPerReport = -1, nginxCpuPerReport = -1;
  double commits = 0, committed = 0, commitSeconds = 0;  // group commits, from /metrics
};

// A figure of an instance's /metrics, 0 when it is not there.
double MetricOf(const std::string& text, const std::string& name) {
  size_t at = text.find("\n" + name + " ");
  return at == std::string::npos ? 0 : std::atof(text.c_str() + at + name.size() + 2);
}

std::string Fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

Row Measure(const std::string& road, const LoadSettings& settings, int port, bool tls,
            const std::string& location, const std::vector<ServerProcess*>& instances,
            pid_t database = -1, pid_t frontDoor = -1) {
  LoadPlan plan;
  plan.port = port;
  plan.tls = tls;
  plan.connections = settings.connections;
  plan.reports = settings.reports;
  plan.limit = std::chrono::seconds(settings.seconds);
  plan.realSized = true;
  auto observer = OpenStore(location, 1);
  std::atomic<bool> loading{true};
  std::vector<double> lags;
  std::thread sampler([&] {
    while (loading) {
      Store::Backlog backlog = observer->FoldBacklog();
      lags.push_back(backlog.reports > 0 ? static_cast<double>(std::time(nullptr) -
                                                               backlog.oldestReceived)
                                         : 0.0);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  double cpuBefore = 0;
  for (auto* instance : instances) cpuBefore += instance->CpuSeconds();
  const double databaseBefore = CpuSecondsOf(database, true);
  const double nginxBefore = CpuSecondsOf(frontDoor, true);
  Row row{road, PostLoad(plan)};
  double cpu = -cpuBefore;
  for (auto* instance : instances) cpu += instance->CpuSeconds();
  const double databaseCpu = CpuSecondsOf(database, true) - databaseBefore;
  const double nginxCpu = CpuSecondsOf(frontDoor, true) - nginxBefore;
  loading = false;
  sampler.join();
  auto loaded = std::chrono::steady_clock::now();
  while (observer->FoldBacklog().reports > 0 &&
         std::chrono::steady_clock::now() - loaded < std::chrono::seconds(120))
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  row.drained = std::chrono::duration<double>(std::chrono::steady_clock::now() - loaded).count();
  row.lagP99 = Percentile(lags, 99);
  for (auto* instance : instances) {
    httplib::Client client("127.0.0.1", instance->Port());
    if (auto reply = client.Get("/metrics"); reply && reply->status == 200) {
      row.commits += MetricOf(reply->body, "tidora_commit_batch_reports_count");
      row.committed += MetricOf(reply->body, "tidora_commit_batch_reports_sum");
      row.commitSeconds += MetricOf(reply->body, "tidora_commit_duration_seconds_sum");
    }
  }
  if (!row.load.acked.empty()) {
    row.cpuPerReport = 1000 * cpu / row.load.acked.size();
    if (database > 0) row.databaseCpuPerReport = 1000 * databaseCpu / row.load.acked.size();
    if (frontDoor > 0) row.nginxCpuPerReport = 1000 * nginxCpu / row.load.acked.size();
  }
  std::string detail;
  row.lost = CountUnfaithful(*observer, row.load.acked, detail, true);
  std::fputs(detail.c_str(), stdout);
  std::printf("  %-38s done\n", road.c_str());
  std::fflush(stdout);
  return row;
}

// The HTTP layer's own limit for the same posts: an instance that reads each
// body whole and answers without parsing or storing it (a path no route
// takes), from the same clients on the same cores.
double HttpLimit(const LoadSettings& settings, int port) {
  LoadPlan plan;
  plan.port = port;
  plan.connections = settings.connections;
  plan.reports = settings.reports;
  plan.limit = std::chrono::seconds(settings.seconds);
  plan.realSized = true;
  plan.path = "/nowhere";
  plan.anyReply = true;
  LoadOutcome load = PostLoad(plan);
  return load.seconds > 0 ? load.acked.size() / load.seconds : 0.0;
}

// The database's own limit for the first `count` reports of the load,
// written into the empty store at `location`.
double Limit(const std::string& location, size_t count) {
  std::vector<UsageReport> reports;
  std::vector<std::string> users;
  for (size_t seed = 0; seed < count; ++seed) {
    reports.push_back(RealSizedReport(seed));
    users.push_back(RealUserId(RealUserOf(seed)));
  }
  return DirectWriteRate(location, reports, users);
}

double Limit(Backend backend, size_t count) {
  StorePlace place(backend);
  return Limit(place.Location(), count);
}

}  // namespace

int main(int argc, char** argv) {
  const LoadSettings settings = ParseLoadSettings(argc, argv, {3000, 16, 16, 120});
  std::string roads = "sqlite,postgres,nginx,two";
  for (int i = 1; i + 1 < argc; i += 2)
    if (!std::strcmp(argv[i], "--roads")) roads = std::string(",") + argv[i + 1] + ",";
  const auto wanted = [&](const char* road) {
    return roads.find(road) != std::string::npos;
  };
  size_t smallest = SIZE_MAX, largest = 0, processes = 0, startups = 0, installs = 0;
  for (size_t seed = 0; seed < 200; ++seed) {
    UsageReport report = RealSizedReport(seed);
    size_t size = WriteReport(report).size();
    smallest = std::min(smallest, size);
    largest = std::max(largest, size);
    processes += report.processes.size();
    startups += report.startups.size();
    installs += report.installs.size();
  }
  std::printf("ScaleBench: %zu real-sized reports per road (bodies %zu to %zu bytes; on average "
              "%zu processes, %zu startup entries, %zu programs; %zu users) from %zu keep-alive "
              "connections, %d threads per instance; durable commits everywhere (SQLite "
              "synchronous=FULL, PostgreSQL synchronous_commit=on)\n",
              settings.reports, smallest, largest, processes / 200, startups / 200,
              installs / 200, kRealUsers, settings.connections, settings.threads);
  const std::vector<std::string> threads = {"--threads", std::to_string(settings.threads)};
  auto instance = [&](const std::string& location) {
    std::vector<std::string> args = {"--db", location};
    args.insert(args.end(), threads.begin(), threads.end());
    return std::make_unique<ServerProcess>(args);
  };

  const bool onPostgres = wanted("postgres") || wanted("nginx") || wanted("two");
  std::unique_ptr<PostgresServer> postgres;
  if (onPostgres) postgres = std::make_unique<PostgresServer>();
  const size_t limitReports = std::min<size_t>(settings.reports, 2000);
  const double sqliteLimit = wanted("sqlite") ? Limit(Backend::Sqlite, limitReports) : 0;
  const double postgresLimit = onPostgres ? Limit(Backend::Postgres, limitReports) : 0;
  std::vector<Row> rows;
  Row* behindNginx = nullptr;
  Row* twoBehindNginx = nullptr;
  rows.reserve(5);
  double httpLimit = 0;
  if (wanted("sqlite")) {
    StorePlace place(Backend::Sqlite);
    auto one = instance(place.Location());
    httpLimit = HttpLimit(settings, one->Port());
    rows.push_back(Measure("1 instance, SQLite", settings, one->Port(), false, place.Location(),
                           {one.get()}));
    rows.back().limit = sqliteLimit;
  }
  if (wanted("postgres")) {
    StorePlace place(Backend::Postgres);
    auto one = instance(place.Location());
    rows.push_back(Measure("1 instance, PostgreSQL", settings, one->Port(), false,
                           place.Location(), {one.get()}, postgres->Pid()));
    rows.back().limit = postgresLimit;
  }
  if (wanted("nginx")) {
    StorePlace place(Backend::Postgres);
    auto one = instance(place.Location());
    FrontDoor nginx({one->Port()});
    rows.push_back(Measure("1 instance, PostgreSQL, nginx (TLS)", settings, nginx.Port(), true,
                           place.Location(), {one.get()}, postgres->Pid(), nginx.Pid()));
    rows.back().limit = postgresLimit;
    behindNginx = &rows.back();
  }
  if (wanted("two")) {
    StorePlace place(Backend::Postgres);
    auto one = instance(place.Location());
    auto two = instance(place.Location());
    FrontDoor nginx({one->Port(), two->Port()});
    rows.push_back(Measure("2 instances, PostgreSQL, nginx (TLS)", settings, nginx.Port(), true,
                           place.Location(), {one.get(), two.get()}, postgres->Pid(),
                           nginx.Pid()));
    rows.back().limit = postgresLimit;
    twoBehindNginx = &rows.back();
  }

  if (wanted("cluster")) {
    // The same two instances on the replicated database: three PostgreSQL
    // nodes under Patroni, each commit waiting for a synchronous standby,
    // WAL archived by pgBackRest. DB is the primary's processes alone.
    OwnCluster own;
    TestCluster cluster;
    const double limit = Limit(cluster.NewDatabase("scalebench_limit"), limitReports);
    const std::string location = cluster.NewDatabase("scalebench");
    auto one = instance(location);
    auto two = instance(location);
    FrontDoor nginx({one->Port(), two->Port()});
    rows.push_back(Measure("2 instances, 3-node cluster, nginx", settings, nginx.Port(), true,
                           location, {one.get(), two.get()},
                           cluster.Pid(cluster.Primary(), "postmaster"), nginx.Pid()));
    rows.back().limit = limit;
  }

  std::printf("\n%-38s %9s %8s %8s %8s %6s %5s %9s %6s %8s %8s %9s %6s %6s\n", "road",
              "reports/s", "p50 ms", "p95 ms", "p99 ms", "failed", "lost", "DB limit", "share",
              "lag p99", "drained", "CPU ms/r", "DB", "nginx");
  const auto cpu = [](double ms) { return ms < 0 ? std::string("-") : Fixed(ms, 2); };
  for (const Row& row : rows) {
    const LoadOutcome& load = row.load;
    const double rate = load.seconds > 0 ? load.acked.size() / load.seconds : 0.0;
    std::printf("%-38s %9.0f %8.2f %8.2f %8.2f %6zu %5zu %9.0f %6.2f %7.1fs %7.1fs %9.2f %6s "
                "%6s\n",
                row.road.c_str(), rate, Percentile(load.latencyMs, 50),
                Percentile(load.latencyMs, 95), Percentile(load.latencyMs, 99),
                load.failed + (settings.reports - load.attempted), row.lost, row.limit,
                row.limit > 0 ? rate / row.limit : 0.0, row.lagP99, row.drained,
                row.cpuPerReport, cpu(row.databaseCpuPerReport).c_str(),
                cpu(row.nginxCpuPerReport).c_str());
  }
  std::printf("\n%-38s %9s %14s %12s %16s\n", "road", "commits", "reports each", "ms each",
              "share committing");
  for (const Row& row : rows) {
    if (row.commits <= 0) continue;
    std::printf("%-38s %9.0f %14.1f %12.2f %16.2f\n", row.road.c_str(), row.commits,
                row.committed / row.commits, 1000 * row.commitSeconds / row.commits,
                row.load.seconds > 0 ? row.commitSeconds / row.load.seconds : 0.0);
  }
  if (httpLimit > 0)
    std::printf("\nHTTP limit: %.0f posts/s of the same bodies to an instance that reads each "
                "whole and answers without parsing or storing it (a path no route takes).\n",
                httpLimit);
  std::printf("DB limit: the same reports written straight into the store's own tables, "
              "batches of 100, one durable commit each, no service (share = reports/s over it)."
              "\ncommits: the instances' group commits (one durable write each); share committing:\n"
              "the time some commit was under way over the load's time, summed over instances.\n"
              "lag p99: age of the oldest uncounted report, sampled every 0.5 s during the "
              "load; drained: seconds after the load until every report was counted.\n"
              "CPU ms/r: CPU of the service processes (not the database) per acknowledged "
              "report; N instances on N cores take about N x 1000 / (CPU ms/r) reports/s "
              "before the database limits. DB, nginx: the same for the PostgreSQL server's\n"
              "processes (its backends, the folder's included) and nginx's (SQLite works inside "
              "the service).\n");
  const auto rate = [](const Row& row) {
    return row.load.seconds > 0 ? row.load.acked.size() / row.load.seconds : 0.0;
  };
  if (behindNginx && twoBehindNginx && rate(*behindNginx) > 0)
    std::printf("2 instances behind nginx / 1 behind nginx: %.2fx\n",
                rate(*twoBehindNginx) / rate(*behindNginx));
  return 0;
}
