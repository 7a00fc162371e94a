// Mixed hostile traffic against one instance on loopback (the one-machine
// road, SQLite, no nginx in front) beside a normal client posting
// real-sized reports: slow clients, chunk-size lines and trailers without
// end, a flood of idle connections from 64 networks that reconnect when
// closed, and oversize and malformed requests. Prints the instance's peak
// memory, the normal client's init and report latency, acknowledged against
// read back, and whether /healthz answered throughout; beside them what the
// store alone takes per real-sized report. --seconds N (default 600).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>

#include "Support.h"

using namespace tidora::server;
using namespace tidora::server::test;
using Clock = std::chrono::steady_clock;

namespace {

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// From /proc/PID/status, in MiB: "VmHWM" (peak) or "VmRSS" (now).
double MemoryMiB(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::strlen(field) + 1)) / 1024;
  return 0;
}


bool Closed(int fd) {
  pollfd wait{fd, POLLIN, 0};
  if (poll(&wait, 1, 0) <= 0) return false;
  char buffer[4096];
  return recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0;
}

// The first line of what the instance answered, within two seconds.
std::string StatusLine(int fd) {
  std::string reply;
  char buffer[1024];
  for (auto until = Clock::now() + std::chrono::seconds(2); Clock::now() < until;) {
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, 50) <= 0) continue;
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    reply.append(buffer, static_cast<size_t>(got));
    if (reply.find("\r\n") != std::string::npos) break;
  }
  return reply.substr(0, reply.find("\r\n"));
}

// Sends `head`, then `filler` while the instance takes it (or until
// `limit` bytes); the status it answered.
std::string Push(int fd, const std::string& head, const std::string& filler, size_t limit) {
  (void)!send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  for (size_t sent = 0; sent < limit;) {
    pollfd wait{fd, POLLOUT | POLLIN, 0};
    if (poll(&wait, 1, 1000) <= 0) break;
    if (wait.revents & (POLLIN | POLLERR | POLLHUP)) break;
    ssize_t put = send(fd, filler.data(), filler.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (put <= 0 && errno != EAGAIN) break;
    if (put > 0) sent += static_cast<size_t>(put);
  }
  return StatusLine(fd);
}

struct Tally {
  std::mutex mutex;
  std::map<std::string, size_t> counts;
  void Add(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex);
    ++counts[what];
  }
};

}  // namespace

int main(int argc, char** argv) {
  int seconds = 600;
  for (int i = 1; i + 1 < argc; ++i)
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::max(1, std::min(atoi(argv[i + 1]), 3600));
  // The flood holds thousands of sockets at both ends; the instance
  // inherits the limit.
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);

  TempDir dir;
  const std::string database = dir.Path("soak.db");
  ServerProcess instance({"--db", database});
  const int port = instance.Port();
  const pid_t pid = instance.Pid();
  std::printf("SoakBench: %d s of hostile traffic against one instance (SQLite, port %d)\n",
              seconds, port);
  std::fflush(stdout);
  std::atomic<bool> running{true};
  Clock::time_point deadline;  // set when the hostile traffic starts
  std::function<bool()> live = [&] { return running.load() && Clock::now() < deadline; };
  Tally tally;
  std::vector<std::thread> threads;

  // The normal client, from a network of its own, on a kept connection:
  // first alone for a while (what this machine gives it now, the limit
  // beside), then through the hostile traffic.
  std::vector<Acked> acked;
  size_t normalFailed = 0, seed = 0;
  auto normal = [&](std::vector<double>& initMs, std::vector<double>& reportMs,
                    const std::function<bool()>& going) {
    httplib::Client client("127.0.0.1", port);
    client.set_socket_options([](int fd) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      inet_pton(AF_INET, "127.0.200.1", &local.sin_addr);
      (void)!bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    });
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);  // headers and body in one go, as the other benches
    client.set_connection_timeout(5);
    client.set_read_timeout(10);
    for (; going(); ++seed) {
      const size_t user = RealUserOf(seed);
      httplib::Headers headers = {{"User-Union", RealUserId(user)}, {"User-Version", "1.2.3.4"}};
      auto started = Clock::now();
      auto init = client.Get("/api.init.php", headers);
      if (init && init->status == 200) initMs.push_back(MsSince(started));
      else ++normalFailed;
      const std::string body = WriteReport(RealSizedReport(user, seed));
      started = Clock::now();
      auto report = client.Post("/report.php", headers, body, "application/json");
      if (report && report->status == 200 && report->body.size() >= 31) {
        reportMs.push_back(MsSince(started));
        acked.push_back({report->body.substr(7, 24), seed});
      } else {
        ++normalFailed;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  };
  std::vector<double> calmInitMs, calmReportMs, initMs, reportMs;
  const auto calmUntil = Clock::now() + std::chrono::seconds(std::max(5, seconds / 20));
  normal(calmInitMs, calmReportMs, [&] { return Clock::now() < calmUntil; });
  deadline = Clock::now() + std::chrono::seconds(seconds);
  threads.emplace_back([&] { normal(initMs, reportMs, live); });

  // /healthz from this machine, a new connection each time.
  std::vector<double> healthMs;
  size_t healthFailed = 0;
  threads.emplace_back([&] {
    while (live()) {
      httplib::Client client("127.0.0.1", port);
      client.set_connection_timeout(2);
      client.set_read_timeout(2);
      auto started = Clock::now();
      auto health = client.Get("/healthz");
      if (health && health->status == 200) healthMs.push_back(MsSince(started));
      else ++healthFailed;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });

  // Slow clients: 256 connections trickling a request's start, a byte each
  // half second, reconnecting when the request deadline closes them.
  threads.emplace_back([&] {
    const std::string head = "GET /api.init.php HTTP/1.1\r\nHost: x\r\nUser-Agent: slow\r\n";
    struct Slow {
      int fd = -1;
      size_t at = 0;
    };
    std::vector<Slow> slow(256);
    while (live()) {
      for (size_t i = 0; i < slow.size(); ++i) {
        Slow& s = slow[i];
        if (s.fd >= 0 && (Closed(s.fd) || s.at >= head.size())) {
          close(s.fd);
          s.fd = -1;
          tally.Add("slow connections closed by the instance");
        }
        if (s.fd < 0) {
          s.fd = ConnectFrom("127.0." + std::to_string(100 + i / 32) + "." + std::to_string(1 + i % 32), port);
          s.at = 0;
          if (s.fd < 0) continue;
        }
        (void)!send(s.fd, &head[s.at++], 1, MSG_NOSIGNAL);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    for (auto& s : slow)
      if (s.fd >= 0) close(s.fd);
  });

  // Chunk-size lines and trailers that never end, and requests past every
  // other limit, one after another from three networks.
  const std::string chunked =
      "POST /report.php HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Attack {
    const char* what;
    std::string head;
    std::string filler;
    size_t limit;
  };
  const std::vector<Attack> attacks = {
      {"endless chunk line", chunked + "1;", std::string(65536, 'a'), 64u << 20},
      {"endless trailer", chunked + "1\r\nx\r\n0\r\nT: ", std::string(65536, 'a'), 64u << 20},
      {"endless header", "GET / HTTP/1.1\r\nA: ", std::string(65536, 'a'), 64u << 20},
      {"oversize length", "POST /report.php HTTP/1.1\r\nContent-Length: 104857600\r\n\r\n",
       std::string(65536, 'a'), 64u << 20},
      {"oversize chunked", chunked, "10000\r\n" + std::string(65536, 'b') + "\r\n", 64u << 20},
      {"malformed body", "POST /report.php HTTP/1.1\r\nContent-Length: 12\r\n\r\n[{\"T\":\"x\"}]]",
       "", 0},
      {"malformed request", std::string("\x16\x03\x01 GET\x00/ HTTP/9.9\r\n\r\n", 25), "", 0},
  };
  for (int worker = 0; worker < 3; ++worker) {
    threads.emplace_back([&, worker] {
      for (size_t round = worker; live(); round += 3) {
        const Attack& attack = attacks[round % attacks.size()];
        int fd = ConnectFrom("127.0." + std::to_string(150 + worker) + ".1", port);
        if (fd < 0) {
          tally.Add("hostile connections refused");
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          continue;
        }
        std::string status = Push(fd, attack.head, attack.filler, attack.limit);
        tally.Add(std::string(attack.what) + ": " + (status.empty() ? "(closed)" : status));
        close(fd);
      }
    });
  }

  // The flood: 64 networks, each holding the 32 idle connections a network
  // may, reconnecting whatever the instance closes: 2,048, every place.
  threads.emplace_back([&] {
    std::vector<std::vector<int>> held(64);
    while (live()) {
      for (int net = 0; net < 64 && live(); ++net) {
        auto& mine = held[net];
        for (auto it = mine.begin(); it != mine.end();) {
          if (Closed(*it)) {
            close(*it);
            it = mine.erase(it);
            tally.Add("flood connections closed by the instance");
          } else {
            ++it;
          }
        }
        while (mine.size() < 32) {
          int fd = ConnectFrom("127.0." + std::to_string(net + 1) + "." +
                                   std::to_string(1 + mine.size() % 200),
                               port);
          if (fd < 0) break;
          mine.push_back(fd);
          tally.Add("flood connections made");
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    for (auto& mine : held)
      for (int fd : mine) close(fd);
  });

  double peakRss = 0;
  while (live()) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    peakRss = std::max(peakRss, MemoryMiB(pid, "VmRSS:"));
  }
  running = false;
  for (auto& thread : threads) thread.join();
  const double highWater = MemoryMiB(pid, "VmHWM:");

  std::string detail;
  size_t unfaithful = 0;
  {
    auto store = OpenStore(database);
    unfaithful = CountUnfaithful(*store, acked, detail, true);
  }
  instance.Stop();

  // The physical limit beside: the store alone, one real-sized report at a time.
  std::vector<double> storeMs;
  {
    TempDir alone;
    auto store = OpenStore(alone.Path("alone.db"));
    for (size_t seed = 0; seed < 300; ++seed) {
      ReportOrigin origin;
      origin.userId = RealUserId(RealUserOf(seed));
      origin.received = 1800000000;
      UsageReport report = RealSizedReport(seed);
      auto started = Clock::now();
      store->AddReport(report, origin);
      storeMs.push_back(MsSince(started));
    }
  }

  std::printf("instance memory: peak %.1f MiB (high-water mark %.1f MiB; target < 256)\n", peakRss,
              highWater);
  std::printf("normal init:   %zu answered, p50 %.1f ms, p99 %.1f ms\n", initMs.size(),
              Percentile(initMs, 50), Percentile(initMs, 99));
  std::printf("normal report: %zu acknowledged, p50 %.1f ms, p99 %.1f ms (target p99 < 100);"
              " %zu normal calls failed\n",
              reportMs.size(), Percentile(reportMs, 50), Percentile(reportMs, 99), normalFailed);
  std::printf("  the same client alone before: init p50 %.1f ms, p99 %.1f ms; report p50 %.1f ms,"
              " p99 %.1f ms (%zu pairs)\n",
              Percentile(calmInitMs, 50), Percentile(calmInitMs, 99), Percentile(calmReportMs, 50),
              Percentile(calmReportMs, 99), calmReportMs.size());
  std::printf("  the store alone: p50 %.1f ms, p99 %.1f ms per real-sized report\n",
              Percentile(storeMs, 50), Percentile(storeMs, 99));
  std::printf("acknowledged %zu, read back whole %zu%s%s\n", acked.size(), acked.size() - unfaithful,
              unfaithful ? ": " : "", detail.c_str());
  std::printf("/healthz: %zu answered, %zu not; p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
              healthMs.size(), healthFailed, Percentile(healthMs, 50), Percentile(healthMs, 99),
              Percentile(healthMs, 100));
  for (const auto& [what, count] : tally.counts) std::printf("  %-60s %zu\n", what.c_str(), count);
  return unfaithful == 0 && healthFailed == 0 ? 0 : 1;
}
