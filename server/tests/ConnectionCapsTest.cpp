// Who may hold an instance's connections: clients count by network, a full
// instance closes its longest idle connection for a new client before it
// refuses one, and the trusted proxy and this machine keep a lane of their
// own that a flood from outside cannot fill.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ConnectionCaps.h"
#include "Support.h"

namespace tidora::server::test {
namespace {

using Clock = std::chrono::steady_clock;

TEST(ConnectionCapsTest, AddressesCountByTheirNetwork) {
  struct Case {
    const char* address;
    const char* network;
  } cases[] = {
      {"203.0.113.77", "203.0.113.0/24"},
      {"203.0.113.1", "203.0.113.0/24"},
      {"::ffff:203.0.113.9", "203.0.113.0/24"},
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"fe80::1%eth0", ""},
      {"not an address", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ConnectionCaps::NetworkOf(c.address, 24, 64), c.network) << c.address;
  EXPECT_EQ(ConnectionCaps::NetworkOf("203.0.113.77", 16, 64), "203.0.0.0/16");
  EXPECT_EQ(ConnectionCaps::NetworkOf("2001:db8:1:2::1", 24, 48), "2001:db8:1::/48");
  EXPECT_EQ(ConnectionCaps::NetworkOf("203.0.113.77", 32, 64), "203.0.113.77/32");
}

TEST(ConnectionCapsTest, AFullInstanceClosesTheLongestIdleForANewClient) {
  CapsConfig config;
  config.maxConnections = 4;
  config.perNetwork = 2;
  config.trustedProxy = "10.0.0.1";
  ConnectionCaps caps(config);
  std::vector<int> closed;
  auto admit = [&](const std::string& address, int name) {
    return caps.Admit(address, [&closed, name] { closed.push_back(name); });
  };
  uint64_t a = admit("198.51.100.1", 1);
  uint64_t b = admit("198.51.100.2", 2);
  EXPECT_EQ(admit("198.51.100.3", 3), 0u) << "a third from one /24";
  uint64_t c = admit("203.0.113.1", 4);
  uint64_t d = admit("192.0.2.1", 5);
  ASSERT_TRUE(a && b && c && d);
  EXPECT_EQ(caps.Networks(), 3);

  // Full: every one busy, so a new client is refused and nobody closed.
  for (uint64_t held : {a, b, c, d}) caps.SetIdle(held, false);
  EXPECT_EQ(admit("2001:db8::1", 6), 0u);
  EXPECT_TRUE(closed.empty());

  // Two idle again, b first: b makes room, then c.
  caps.SetIdle(b, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  caps.SetIdle(c, true);
  uint64_t e = admit("2001:db8::1", 6);
  EXPECT_NE(e, 0u);
  EXPECT_EQ(closed, (std::vector<int>{2}));
  // e's network holds half its share now: it may not push another out,
  // or a flood reconnecting what was closed would close others in turn.
  EXPECT_EQ(admit("2001:db8::2", 7), 0u);
  EXPECT_EQ(closed, (std::vector<int>{2}));
  uint64_t f = admit("2001:db8:0:1::1", 7);
  EXPECT_NE(f, 0u);
  EXPECT_EQ(closed, (std::vector<int>{2, 4}));
  caps.Release(b);  // the closed ones go later; nothing counts twice
  caps.Release(c);
  EXPECT_EQ(admit("2001:db8::3", 8), 0u) << "a third from one /64";

  // The lane is apart: the trusted proxy and this machine find room in a
  // full instance without closing anyone, and are not held to a network's count.
  std::vector<uint64_t> lane;
  for (const char* address : {"10.0.0.1", "10.0.0.1", "10.0.0.1", "127.0.0.1", "::1"}) {
    if (lane.size() == 4) break;
    lane.push_back(admit(address, 9));
  }
  for (uint64_t held : lane) EXPECT_NE(held, 0u);
  EXPECT_EQ(closed.size(), 2u);
}


bool ClosedWithin(int fd, std::chrono::milliseconds limit) {
  for (auto deadline = Clock::now() + limit; Clock::now() < deadline;) {
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, 20) <= 0) continue;
    char buffer[4096];
    if (recv(fd, buffer, sizeof buffer, 0) <= 0) return true;
  }
  return false;
}

// The report's flood, shrunk: 8 networks hold every place with idle
// connections that reconnect when closed. A new client is still served,
// and so are the metrics for this machine.
TEST(ConnectionCapsTest, AFloodFromAFewNetworksLeavesRoomForOthers) {
  TempDir dir;
  ServiceConfig config;
  config.maxConnections = 64;
  config.maxPerAddress = 8;
  config.requestSeconds = 30;  // the flood's connections stay for the test
  RunningService service(dir.Path("service.db"), config);
  std::vector<int> flood;
  for (int net = 1; net <= 8; ++net) {
    std::string source = "127.0." + std::to_string(net) + ".9";
    for (int i = 0; i < 10; ++i) {
      int fd = ConnectFrom(source.c_str(), service.Port());
      if (fd >= 0) flood.push_back(fd);
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  size_t held = 0;
  for (int fd : flood) held += ClosedWithin(fd, std::chrono::milliseconds(1)) ? 0 : 1;
  EXPECT_EQ(held, 64u) << "8 a network, 64 in all";

  for (int round = 0; round < 5; ++round) {
    std::string source = "127.0." + std::to_string(200 + round) + ".1";
    int fd = ConnectFrom(source.c_str(), service.Port());
    ASSERT_GE(fd, 0);
    const std::string get = "GET /api.init.php HTTP/1.1\r\nHost: x\r\n\r\n";
    (void)!send(fd, get.data(), get.size(), MSG_NOSIGNAL);
    pollfd wait{fd, POLLIN, 0};
    char reply[16] = {};
    ASSERT_EQ(poll(&wait, 1, 2000), 1) << "no answer, round " << round;
    ASSERT_GT(recv(fd, reply, 12, 0), 0) << "a new client was refused by a full instance";
    EXPECT_STREQ(reply, "HTTP/1.1 200");
    flood.push_back(fd);  // held: the next newcomer needs a place of its own
    auto metrics = service.Client().Get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->status, 200);
  }
  auto metrics = service.Client().Get("/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_NE(metrics->body.find("tidora_connections_evicted_total 5"), std::string::npos)
      << metrics->body;
  for (int fd : flood) close(fd);
}

}  // namespace
}  // namespace tidora::server::test
