#include "RealReports.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <set>
#include <vector>

namespace tidora::server::test {

namespace {

// Zipf's law with exponent 1 over 0 .. n-1: rank k drawn in proportion to
// 1/(k+1), by a binary search of the cumulative weights.
class Zipf {
 public:
  explicit Zipf(size_t n) : cumulative_(n) {
    double sum = 0;
    for (size_t k = 0; k < n; ++k) cumulative_[k] = sum += 1.0 / static_cast<double>(k + 1);
  }
  size_t operator()(std::mt19937_64& random) const {
    double u = std::uniform_real_distribution<double>(0, cumulative_.back())(random);
    return std::min(cumulative_.size() - 1,
                    static_cast<size_t>(std::lower_bound(cumulative_.begin(), cumulative_.end(), u) -
                                        cumulative_.begin()));
  }

 private:
  std::vector<double> cumulative_;
};

const Zipf& Entries() {
  static const Zipf zipf(kRealEntryPool);
  return zipf;
}
const Zipf& Programs() {
  static const Zipf zipf(kRealProgramPool);
  return zipf;
}
const Zipf& Senders() {
  static const Zipf zipf(kRealUsers);
  return zipf;
}

const char* const kAddOns[] = {"AhnLab Safe Transaction", "INISAFE SandBox", "Veraport G3",
                               "nProtect Online Security", "TouchEn nxKey with E2E for 32bit",
                               "IPinside LWS Agent", "MagicLine4NP", "Delfino G3 (x86)"};
const double kAddOnShare[] = {0.45, 0.30, 0.25, 0.20, 0.15, 0.08, 0.03, 0.004};

// `count` distinct draws (the pool is far larger than any count).
std::vector<size_t> Distinct(const Zipf& zipf, size_t count, std::mt19937_64& random) {
  std::set<size_t> seen;
  std::vector<size_t> out;
  while (out.size() < count)
    if (size_t k = zipf(random); seen.insert(k).second) out.push_back(k);
  return out;
}

}  // namespace

size_t RealUserOf(size_t seed) {
  std::mt19937_64 random(seed * 0x9E3779B97F4A7C15ull + 1);
  // Spread the busy senders over the id range rather than at its start.
  return Senders()(random) * 2654435761u % kRealUsers;
}

std::string RealUserId(size_t user) {
  char id[40];
  std::snprintf(id, sizeof id, "%016llX%016llX",
                static_cast<unsigned long long>(user * 0x9E3779B97F4A7C15ull),
                static_cast<unsigned long long>(user));
  return id;
}

StartRecord RealEntry(size_t k) {
  if (k < 150) return {"Svc" + std::to_string(k), "SERV", SwitchState::Unknown};
  if (k % 5 == 0)
    return {"\\Vendor" + std::to_string(k) + "\\Update Task " + std::to_string(k), "SCHE",
            SwitchState::Unknown};
  const char* hive = k % 7 == 0 ? "HKCU" : "HKLM";
  return {std::string(hive) + "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\App" +
              std::to_string(k),
          hive, SwitchState::Unknown};
}

UsageReport RealSizedReport(size_t user, size_t seed) {
  std::mt19937_64 machine(user * 7919 + 17);
  std::mt19937_64 random(seed * 104729 + 3);
  UsageReport report;
  const int64_t gb = 1ll << 30;
  report.memTotal = (int64_t{4} << (machine() % 3)) * gb;
  report.memOld = static_cast<int64_t>(report.memTotal * (0.1 + 0.3 * (random() % 1000) / 1000.0));
  int64_t freed = static_cast<int64_t>((random() % 2000) * (1ll << 20) * (random() % 3 + 1) / 3);
  if (random() % 20 == 0) freed = -static_cast<int64_t>(random() % (200ll << 20));
  report.memNew = std::clamp<int64_t>(report.memOld + freed, 0, report.memTotal);

  const size_t processes = 80 + random() % 41;
  for (size_t i = 0; i < processes; ++i) {
    unsigned roll = random() % 100;
    ProcessOutcome outcome = roll < 70 ? ProcessOutcome::Ended
                             : roll < 95 ? ProcessOutcome::Kept
                                         : ProcessOutcome::StillRunning;
    report.processes.push_back({"%ProgramFiles%\\Vendor " + std::to_string(machine() % 500) +
                                    "\\process" + std::to_string(i) + ".exe",
                                outcome});
  }
  // The machine's entries; one in twenty is missing from this report (an
  // entry that comes and goes), and one in ten tells its switch state.
  for (size_t k : Distinct(Entries(), 15 + machine() % 26, machine)) {
    if (random() % 20 == 0) continue;
    StartRecord entry = RealEntry(k);
    if (random() % 10 == 0) entry.state = random() % 3 == 0 ? SwitchState::Off : SwitchState::On;
    report.startups.push_back(std::move(entry));
  }
  for (size_t k : Distinct(Programs(), 25 + machine() % 126, machine))
    report.installs.push_back({"Program " + std::to_string(k), "Publisher " + std::to_string(k % 97)});
  for (size_t a = 0; a < std::size(kAddOns); ++a)
    if (std::uniform_real_distribution<double>(0, 1)(machine) < kAddOnShare[a])
      report.installs.push_back({kAddOns[a] + std::string(" ") + std::to_string(user % 3), "Vendor"});
  return report;
}

}  // namespace tidora::server::test
