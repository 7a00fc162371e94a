#include "ConnectionCaps.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace tidora::server {

namespace {

void KeepPrefix(unsigned char* bytes, size_t size, int prefix) {
  for (size_t i = 0; i < size; ++i) {
    int bits = std::max(0, std::min(8, prefix - static_cast<int>(i) * 8));
    bytes[i] &= static_cast<unsigned char>(0xFF00 >> bits);
  }
}

}  // namespace

std::string ConnectionCaps::NetworkOf(const std::string& address, int v4Prefix, int v6Prefix) {
  char text[INET6_ADDRSTRLEN];
  in_addr v4{};
  in6_addr v6{};
  bool isV4 = inet_pton(AF_INET, address.c_str(), &v4) == 1;
  if (!isV4) {
    if (inet_pton(AF_INET6, address.c_str(), &v6) != 1) return "";
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      std::memcpy(&v4, &v6.s6_addr[12], 4);
      isV4 = true;
    }
  }
  if (isV4) {
    KeepPrefix(reinterpret_cast<unsigned char*>(&v4), 4, v4Prefix);
    inet_ntop(AF_INET, &v4, text, sizeof text);
    return std::string(text) + "/" + std::to_string(v4Prefix);
  }
  KeepPrefix(v6.s6_addr, 16, v6Prefix);
  inet_ntop(AF_INET6, &v6, text, sizeof text);
  return std::string(text) + "/" + std::to_string(v6Prefix);
}

bool ConnectionCaps::InLane(const std::string& address) const {
  return address == config_.trustedProxy || address == "127.0.0.1" || address == "::1";
}

uint64_t ConnectionCaps::Admit(const std::string& address, Closer close) {
  const bool lane = InLane(address);
  Held held;
  held.lane = lane;
  held.idleSince = std::chrono::steady_clock::now();
  held.close = std::move(close);
  if (!lane) {
    held.network = NetworkOf(address, config_.v4Prefix, config_.v6Prefix);
    if (held.network.empty()) held.network = address;
  }
  Closer evict;
  uint64_t ticket = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!lane) {
      auto count = perNetwork_.find(held.network);
      if (count != perNetwork_.end() && count->second >= config_.perNetwork) return 0;
    }
    int& side = lane ? lane_ : outside_;
    if (side >= config_.maxConnections) {
      // Only a network holding less than half its share may push another
      // out: one that reconnects what was closed would otherwise close
      // another in turn, and a flood would churn without end.
      if (!lane) {
        auto count = perNetwork_.find(held.network);
        if (count != perNetwork_.end() && count->second >= std::max(1, config_.perNetwork / 2))
          return 0;
      }
      evict = EvictLocked(lane);
      if (!evict) return 0;
    }
    ++side;
    if (!lane) ++perNetwork_[held.network];
    ticket = next_++;
    held_.emplace(ticket, std::move(held));
  }
  if (evict) evict();
  return ticket;
}

ConnectionCaps::Closer ConnectionCaps::EvictLocked(bool lane) {
  auto oldest = held_.end();
  for (auto it = held_.begin(); it != held_.end(); ++it) {
    if (it->second.lane != lane || !it->second.idle) continue;
    if (oldest == held_.end() || it->second.idleSince < oldest->second.idleSince) oldest = it;
  }
  if (oldest == held_.end()) return nullptr;
  Closer close = std::move(oldest->second.close);
  ForgetLocked(oldest);
  ++evicted_;
  return close;
}

void ConnectionCaps::ForgetLocked(std::map<uint64_t, Held>::iterator held) {
  if (held->second.lane) {
    --lane_;
  } else {
    --outside_;
    auto count = perNetwork_.find(held->second.network);
    if (count != perNetwork_.end() && --count->second <= 0) perNetwork_.erase(count);
  }
  held_.erase(held);
}

void ConnectionCaps::Release(uint64_t ticket) {
  Closer gone;  // destroyed outside the lock: it may own the last reference to a session
  std::lock_guard<std::mutex> lock(mutex_);
  auto held = held_.find(ticket);
  if (held == held_.end()) return;  // made to close earlier
  gone = std::move(held->second.close);
  ForgetLocked(held);
}

void ConnectionCaps::SetIdle(uint64_t ticket, bool idle) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto held = held_.find(ticket);
  if (held == held_.end() || held->second.idle == idle) return;
  held->second.idle = idle;
  if (idle) held->second.idleSince = std::chrono::steady_clock::now();
}

int ConnectionCaps::Networks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(perNetwork_.size());
}

uint64_t ConnectionCaps::Evicted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return evicted_;
}

}  // namespace tidora::server
