// A lone instance (no nginx) beside connections that each send a request a
// byte every 2 s: the latency of a normal init call and a normal report on
// the same instance, without and then with them, over plain HTTP and over
// TLS on the instance. Loopback only, bounded in count and time; every
// server it starts is stopped.
//
//   SlowClientBench [--connections N (default 40)] [--seconds N (default 10)]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "Support.h"

using namespace tidora::server;
using namespace tidora::server::test;
using Clock = std::chrono::steady_clock;

namespace {

struct Figures {
  std::vector<double> init, report;
};

// Init calls and reports, one after the other on one kept connection, for
// `seconds`; each call's latency.
Figures Measure(httplib::Client& client, int seconds) {
  Figures figures;
  auto until = Clock::now() + std::chrono::seconds(seconds);
  for (size_t i = 0; Clock::now() < until && i < 5000; ++i) {
    auto started = Clock::now();
    auto init = client.Get("/api.init.php");
    auto between = Clock::now();
    auto report = client.Post("/report.php", WriteReport(RealSizedReport(i)), "application/json");
    auto done = Clock::now();
    if (!init || init->status != 200 || !report || report->status != 200) {
      std::printf("    a call failed\n");
      continue;
    }
    figures.init.push_back(std::chrono::duration<double, std::milli>(between - started).count());
    figures.report.push_back(std::chrono::duration<double, std::milli>(done - between).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return figures;
}

void Print(const char* what, const Figures& figures) {
  std::printf("    %-22s init p50 %6.2f ms p99 %6.2f ms | report p50 %6.2f ms p99 %6.2f ms (%zu each)\n",
              what, Percentile(figures.init, 50), Percentile(figures.init, 99),
              Percentile(figures.report, 50), Percentile(figures.report, 99), figures.init.size());
}

}  // namespace

int main(int argc, char** argv) {
  int connections = 40, seconds = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    int value = std::atoi(argv[i + 1]);
    if (option == "--connections" && value > 0) connections = std::min(value, 1000);
    if (option == "--seconds" && value > 0) seconds = std::min(value, 60);
  }
  TempDir dir;
  if (RunTool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
               "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=localhost", "-days", "1",
               "-keyout", dir.Path("key.pem"), "-out", dir.Path("cert.pem")}) != 0) {
    std::fprintf(stderr, "openssl could not make a certificate\n");
    return 1;
  }
  for (bool tls : {false, true}) {
    std::vector<std::string> args = {"--db", dir.Path(tls ? "tls.db" : "plain.db"), "--threads",
                                     "16"};
    if (tls) args.insert(args.end(), {"--cert", dir.Path("cert.pem"), "--key", dir.Path("key.pem")});
    ServerProcess instance(args);
    httplib::Client client((tls ? "https://127.0.0.1:" : "http://127.0.0.1:") +
                           std::to_string(instance.Port()));
    client.enable_server_certificate_verification(false);
    client.set_read_timeout(30);
    // httplib writes a body apart from its headers: without this, TLS records
    // wait for the delayed ACK.
    client.set_tcp_nodelay(true);
    std::printf("%s, one instance, %d slow connections each sending a byte every 2 s:\n",
                tls ? "HTTPS" : "HTTP", connections);
    Print("alone", Measure(client, seconds));

    std::vector<int> slow;
    for (int i = 0; i < connections; ++i) {
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<uint16_t>(instance.Port()));
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        slow.push_back(fd);
      else
        close(fd);
    }
    const std::string head = tls ? std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11)
                                 : "POST /report.php HTTP/1.1\r\nHost: x\r\n";
    std::atomic<bool> trickling{true};
    std::thread sender([&] {
      for (size_t at = 0; trickling && at < head.size(); ++at) {
        for (int fd : slow) (void)!send(fd, &head[at], 1, MSG_NOSIGNAL);
        for (int waited = 0; trickling && waited < 2000; waited += 20)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    Print("beside slow clients", Measure(client, seconds));
    trickling = false;
    sender.join();
    for (int fd : slow) close(fd);
  }
  return 0;
}
