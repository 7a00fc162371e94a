#include "Replica.h"

namespace tidora::server {

std::string StandbyAddress(const std::string& address) {
  const std::string key = "target_session_attrs=";
  for (const char* writing : {"read-write", "primary"}) {
    const std::string asked = key + writing;
    const size_t at = address.find(asked);
    if (at == std::string::npos) continue;
    const size_t end = at + asked.size();
    // The whole value, not the start of a longer one.
    if (end < address.size() && address[end] != '&' && address[end] != ' ') continue;
    return address.substr(0, at) + key + "prefer-standby" + address.substr(end);
  }
  return "";
}

}  // namespace tidora::server
