#pragma once
// Who may hold the instance's connections. Clients count by network (IPv4
// by /24, IPv6 by /64, configurable), since one machine holds a whole
// network's addresses; when every place is taken the connection idle
// longest is closed for a newcomer (a network holding less than half its
// share) before that one is refused. The trusted
// proxy and this machine's own address (127.0.0.1, ::1) have a lane of
// their own that outside clients cannot fill, so health, readiness and
// metrics always find a place.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace tidora::server {

struct CapsConfig {
  int maxConnections = 2048;  // outside clients; the lane has as many of its own
  int perNetwork = 32;
  int v4Prefix = 24;
  int v6Prefix = 64;
  std::string trustedProxy = "127.0.0.1";
};

class ConnectionCaps {
 public:
  // Asks a connection to close; called outside the caps' lock.
  using Closer = std::function<void()>;
  enum class Admission { Admitted, Refused };

  explicit ConnectionCaps(CapsConfig config) : config_(std::move(config)) {}

  // The network an address counts in ("203.0.113.0/24", "2001:db8::/64");
  // an IPv4-mapped IPv6 address counts as its IPv4 address. "" when the
  // text is no address.
  static std::string NetworkOf(const std::string& address, int v4Prefix, int v6Prefix);
  bool InLane(const std::string& address) const;

  // A new connection from `address`: its ticket (never 0), or 0 when it is
  // refused. It starts idle.
  uint64_t Admit(const std::string& address, Closer close);
  // The connection has closed (also after it was made to close).
  void Release(uint64_t ticket);
  // Idle: waiting for a request's first byte; busy from then to its reply.
  void SetIdle(uint64_t ticket, bool idle);

  int Networks() const;     // outside networks holding connections now
  uint64_t Evicted() const;  // connections closed to make room, so far

 private:
  struct Held {
    std::string network;  // "" in the lane
    bool lane = false;
    bool idle = true;
    std::chrono::steady_clock::time_point idleSince;
    Closer close;
  };
  // Frees the longest idle place of that side; the closer to call, or none.
  Closer EvictLocked(bool lane);
  void ForgetLocked(std::map<uint64_t, Held>::iterator held);

  CapsConfig config_;
  mutable std::mutex mutex_;
  std::map<uint64_t, Held> held_;
  std::map<std::string, int> perNetwork_;
  int outside_ = 0, lane_ = 0;
  uint64_t next_ = 1;
  uint64_t evicted_ = 0;
};

}  // namespace tidora::server
