// Page times with many stored reports, on either back end: real-sized
// reports (RealReports.h: about 100 processes, 15–40 startup entries, 25–150
// programs, 5,000 users with skewed activity, each machine sending eight
// reports of its own over and over) received over the last 60
// days, more of them lately, are written straight into the store's tables in
// batches and counted by the store's own fold; then the real server program
// serves report and entry pages on 127.0.0.1 and the median and tail times
// are printed with the database's plan for each query behind them. Beside
// them: how fast the database took the rows and the fold counted them.
//
//   PageBench [--db sqlite|postgres] [--reports N] [--fetches N] [--fresh]
//
// An SQLite database is kept in the build tree (bench/pages-v2-<n>.db with
// sample ids beside it) for later runs; --fresh fills a new one. PostgreSQL
// runs on a server of its own in a temporary folder, filled each run.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <random>

#include "DirectWrite.h"
#include "Ids.h"
#include "Crowd.h"
#include "Html.h"
#include "Pages.h"
#include "RealReports.h"
#include "Support.h"

using namespace tidora::server;
using namespace tidora::server::test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kGeneratorVersion = 2;
constexpr int64_t kSpanSeconds = 60 * kSecondsPerDay;

struct Settings {
  size_t reports = 100000;
  size_t fetches = 400;
  bool postgres = false;
  bool fresh = false;
};

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// Writes the reports in the order they arrived and folds them as the
// service would; returns a sample of their ids (every 97th).
std::vector<std::string> Fill(const std::string& location, const Settings& settings,
                              int64_t now) {
  std::vector<std::string> sample;
  StraightRow row;
  std::vector<StraightRow> bodies(kRealUsers * 8);
  auto started = Clock::now();
  WriteStraight(
      location, settings.reports,
      [&](size_t n) -> const StraightRow& {
        const size_t user = RealUserOf(n);
        // Time runs with n; (1 - t)^1.5 puts more reports in the last days.
        const double t = static_cast<double>(n) / static_cast<double>(settings.reports);
        const int64_t received = now - static_cast<int64_t>(kSpanSeconds * std::pow(1 - t, 1.5));
        // A machine sends much the same report each time: its reports are
        // drawn from eight of its own, so that packing stays off the clock.
        const size_t variant = n % 8;
        auto& packed = bodies[user * 8 + variant];
        if (packed.body.empty())
          packed = StraightRowOf(RealSizedReport(user, user * 8 + variant), "", 0);
        row = packed;
        row.pk = NewReportId();
        row.user = n % 50 == 0 ? "" : RealUserId(user);
        row.received = received;
        if (n % 97 == 0) sample.push_back(row.pk);
        if ((n + 1) % 100000 == 0)
          std::printf("  %zu reports written (%.0f s)\n", n + 1, Since(started));
        std::fflush(stdout);
        return row;
      },
      1000);
  const double written = Since(started);
  std::printf("  written: %zu reports in %.0f s, %.0f reports/s (each machine's eight "
              "reports made and packed once; 1,000 to a durable commit)\n",
              settings.reports, written, settings.reports / written);
  auto store = OpenStore(location, 1);
  started = Clock::now();
  size_t folded = 0;
  while (size_t n = store->Fold(50000)) {
    folded += n;
    std::printf("  %zu reports folded (%.0f s)\n", folded, Since(started));
    std::fflush(stdout);
  }
  const double fold = Since(started);
  std::printf("  folded: %zu reports in %.0f s, %.0f reports/s (batches of 50,000)\n", folded,
              fold, folded / std::max(fold, 1e-9));
  return sample;
}

struct Timing {
  std::vector<double> ms;
  size_t failed = 0;
};

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p / 100 * (values.size() - 1) + 0.5)];
}

void Print(const char* what, const Timing& timing, double target) {
  const double p95 = Percentile(timing.ms, 95);
  std::printf("  %-34s n=%-4zu median %6.2f ms  p95 %6.2f  p99 %6.2f  max %6.2f  failed %zu"
              "  (p95/target %.2f)\n",
              what, timing.ms.size(), Percentile(timing.ms, 50), p95, Percentile(timing.ms, 99),
              Percentile(timing.ms, 100), timing.failed, p95 / target);
}

void Fetch(httplib::Client& client, const std::string& path, Timing& timing,
           const char* language = "ko-KR,ko;q=0.9") {
  auto sent = Clock::now();
  auto reply = client.Get(path, {{"Accept-Language", language}});
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
  if (!reply || reply->status != 200) ++timing.failed;
  else timing.ms.push_back(ms);
}

std::string EntryPath(size_t k) {
  EntryKey key = EntryKeyOf(RealEntry(k));
  return "/entry/" + key.source + "/" + EncodeSegment(key.name);
}

void Measure(const std::string& location, const std::vector<std::string>& ids,
             const Settings& settings) {
  {
    auto store = OpenStore(location, 1);
    std::printf("stored: %lld reports\n", static_cast<long long>(store->ReportCount()));
    std::printf("query plans:\n");
    for (const auto& [sql, plan] : store->PagePlans())
      std::printf("  %s\n    -> %s\n", sql.c_str(), plan.c_str());
  }
  ServerProcess server({"--db", location, "--threads", "4"});
  httplib::Client client("127.0.0.1", server.Port());
  client.set_keep_alive(true);
  client.set_read_timeout(30);

  std::mt19937_64 random(12345);
  // Warm the caches as a running service would have them.
  Timing warm;
  for (size_t i = 0; i < 50; ++i) Fetch(client, "/?report=" + ids[random() % ids.size()], warm);

  Timing reports, english, arabic, russian, popular, middling, rare;
  for (size_t i = 0; i < settings.fetches; ++i) {
    Fetch(client, "/?report=" + ids[random() % ids.size()], reports);
    Fetch(client, "/?report=" + ids[random() % ids.size()], english, "en");
    // The languages with the most plural forms and their own digits.
    Fetch(client, "/?report=" + ids[random() % ids.size()], arabic, "ar-EG,ar;q=0.9");
    Fetch(client, EntryPath(random() % 350), russian, "ru-RU,ru;q=0.9");
    Fetch(client, EntryPath(random() % 20), popular);
    Fetch(client, EntryPath(150 + random() % 200), middling);
    Fetch(client, EntryPath(1200 + random() % 800), rare);
  }
  std::printf("page times over loopback HTTP (target: p95 under 50 ms):\n");
  Print("report page, Korean", reports, 50);
  Print("report page, English", english, 50);
  Print("report page, Arabic", arabic, 50);
  Print("entry page, Russian (common, middling)", russian, 50);
  Print("entry page, 20 most common entries", popular, 50);
  Print("entry page, middling entries", middling, 50);
  Print("entry page, rare entries", rare, 50);

  // The page's own share of that: rendering alone, in one thread, from
  // figures already read from the database.
  auto store = OpenStore(location, 1);
  BlackList blackList = BlackList::Load(store->Settings());
  const std::pair<const char*, Lang> languages[] = {
      {"render alone, Korean", Lang::Ko}, {"render alone, Arabic", Lang::Ar}};
  for (const auto& [what, lang] : languages) {
    Timing render;
    for (size_t i = 0; i < 200; ++i) {
      auto stored = store->LoadReport(ids[random() % ids.size()]);
      if (!stored) {
        ++render.failed;
        continue;
      }
      ReportFigures figures = StudyReport(*store, *stored, blackList, std::time(nullptr));
      auto started = Clock::now();
      std::string page = RenderReport(*stored, figures, lang);
      render.ms.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    }
    Print(what, render, 50);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--fresh")) settings.fresh = true;
    else if (i + 1 < argc && !std::strcmp(argv[i], "--db"))
      settings.postgres = !std::strcmp(argv[++i], "postgres");
    else if (i + 1 < argc && !std::strcmp(argv[i], "--reports"))
      settings.reports = std::clamp<long>(std::atol(argv[++i]), 1000, 2000000);
    else if (i + 1 < argc && !std::strcmp(argv[i], "--fetches"))
      settings.fetches = std::clamp<long>(std::atol(argv[++i]), 10, 5000);
  }
  const int64_t now = std::time(nullptr);
  std::printf("PageBench: %zu real-sized reports from %zu users over 60 days, %zu fetches per "
              "page kind, server on 127.0.0.1, %s store\n",
              settings.reports, kRealUsers, settings.fetches,
              settings.postgres ? "PostgreSQL" : "SQLite");

  if (settings.postgres) {
    PostgresServer postgres;
    StorePlace place(Backend::Postgres);
    std::printf("filling a database on a PostgreSQL server of its own\n");
    std::vector<std::string> ids = Fill(place.Location(), settings, now);
    Measure(place.Location(), ids, settings);
    return 0;
  }
  const std::string db = std::string(TIDORA_BENCH_DIR) + "/pages-v" +
                         std::to_string(kGeneratorVersion) + "-" +
                         std::to_string(settings.reports) + ".db";
  const std::string idFile = db + ".ids";
  std::vector<std::string> ids;
  if (!settings.fresh && Exists(db) && Exists(idFile)) {
    std::ifstream in(idFile);
    for (std::string id; std::getline(in, id);) ids.push_back(id);
    std::printf("using the database filled before: %s\n", db.c_str());
  }
  if (ids.empty()) {
    for (const char* suffix : {"", "-wal", "-shm", ".ids"}) std::remove((db + suffix).c_str());
    std::printf("filling %s\n", db.c_str());
    ids = Fill(db, settings, now);
    std::ofstream out(idFile);
    for (const auto& id : ids) out << id << '\n';
  }
  Measure(db, ids, settings);
  return 0;
}
