#include "CrowdRules.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace tidora::server {

int64_t WindowStartDay(int64_t now) { return DayOf(now) - (kWindowDays - 1); }

int64_t CrowdKeepStartDay(int64_t now) {
  return DayOf(now) - static_cast<int64_t>(kChartWeeks) * 7 + 1;
}

Share ShareOf(int64_t users, int64_t of) {
  return {users, of, users >= kMinUsers && of >= users && of > 0};
}

std::string CrowdKeyOf(const EntryKey& entry) { return entry.source + "/" + entry.name; }
std::string CrowdKeyOf(const InstallRecord& install) { return LowerAscii(install.name); }

std::vector<CrowdMark> CrowdMarksOf(const UsageReport& report) {
  std::vector<CrowdMark> marks;
  marks.reserve(2 * std::min(report.startups.size(), kMaxCountedEach) +
                std::min(report.installs.size(), kMaxCountedEach) + 4);
  // The first kMaxCountedEach distinct keys of each kind count, in the
  // report's order; the rest are kept in the report but add no crowd row.
  // Only a list longer than that can hold more, so only such a list is
  // checked key by key.
  struct FirstKeys {
    bool bounded;
    std::unordered_set<std::string> seen;
    bool Counts(const std::string& key) {
      if (!bounded) return true;
      if (seen.size() >= kMaxCountedEach) return seen.count(key) > 0;
      seen.insert(key);
      return true;
    }
  };
  FirstKeys entries{report.startups.size() > kMaxCountedEach, {}};
  FirstKeys targets{entries.bounded, {}};
  FirstKeys programs{report.installs.size() > kMaxCountedEach, {}};
  if (!report.startups.empty()) marks.push_back({CrowdKind::StartupLists, "", ""});
  for (const auto& s : report.startups) {
    std::string key = CrowdKeyOf(EntryKeyOf(s));
    if (!entries.Counts(key)) continue;
    if (targets.Counts(key + '\0' + s.item)) marks.push_back({CrowdKind::Target, key, s.item});
    marks.push_back({CrowdKind::Startup, std::move(key), "", s.state != SwitchState::Unknown,
                     s.state == SwitchState::Off});
  }
  if (!report.installs.empty()) marks.push_back({CrowdKind::InstallLists, "", ""});
  for (const auto& i : report.installs) {
    std::string key = CrowdKeyOf(i);
    if (programs.Counts(key)) marks.push_back({CrowdKind::Install, std::move(key), ""});
  }
  marks.push_back({CrowdKind::Cleans, "", ""});
  CrowdMark freed{CrowdKind::Freed, std::to_string(FreedStep(report.memNew - report.memOld)), ""};
  freed.perUser = false;
  marks.push_back(std::move(freed));
  // In key order, and each key once: a report listing an entry twice tells
  // its switch state if either does, and off if either is off.
  auto order = [](const CrowdMark& a, const CrowdMark& b) {
    return std::tie(a.kind, a.key, a.sub) < std::tie(b.kind, b.key, b.sub);
  };
  std::sort(marks.begin(), marks.end(), order);
  size_t kept = 0;
  for (size_t i = 0; i < marks.size(); ++i) {
    if (kept > 0 && !order(marks[kept - 1], marks[i])) {
      marks[kept - 1].told |= marks[i].told;
      marks[kept - 1].off |= marks[i].off;
      continue;
    }
    if (kept != i) marks[kept] = std::move(marks[i]);
    ++kept;
  }
  marks.resize(kept);
  return marks;
}

namespace {
constexpr int64_t kMiB = int64_t{1} << 20;
constexpr int64_t kFineSteps = 1024;  // whole MiB up to 1 GiB

// The magnitudes of the coarse steps' floors, ceil(1 GiB × 1.01^k), for every
// k whose floor fits in 64 bits (some 2,300). Found by search in this table,
// a step costs the same for every value; a search by the logarithm and a
// double once met a floor past 2^63 that no int64 holds, and never ended.
const std::vector<int64_t>& CoarseFloors() {
  static const std::vector<int64_t> floors = [] {
    std::vector<int64_t> magnitudes;
    const double ratio = std::log(1.01);
    const double top = 9223372036854775808.0;  // 2^63
    for (int64_t k = 0;; ++k) {
      const double bytes =
          static_cast<double>(kFineSteps * kMiB) * std::exp(static_cast<double>(k) * ratio);
      // Doubles this large are whole numbers, so the ceiling stays below 2^63.
      if (!(bytes < top)) break;
      magnitudes.push_back(static_cast<int64_t>(std::ceil(bytes)));
    }
    return magnitudes;
  }();
  return floors;
}
}  // namespace

int64_t FreedStepFloor(int64_t step) {
  if (step >= -kFineSteps && step < kFineSteps) return step * kMiB;
  const auto& floors = CoarseFloors();
  const int64_t count = static_cast<int64_t>(floors.size());
  // A coarse step k above 1 GiB starts 1.01^k GiB out (steps past the last
  // one that fits are the last one); below -1 GiB the steps run the other
  // way, so step -(1025 + k) starts at -1.01^(k+1) GiB, and the lowest one
  // at the lowest int64.
  if (step >= 0) return floors[static_cast<size_t>(std::min(step - kFineSteps, count - 1))];
  const int64_t j = -(step + kFineSteps);  // k + 1, at least 1; no overflow for any step
  return j < count ? -floors[static_cast<size_t>(j)] : INT64_MIN;
}

int64_t FreedStep(int64_t freedBytes) {
  // Floor division, so that each step holds the values at or above its floor.
  int64_t mib = freedBytes / kMiB;
  if (freedBytes % kMiB < 0) --mib;
  if (mib >= -kFineSteps && mib < kFineSteps) return mib;
  const auto& floors = CoarseFloors();
  if (freedBytes >= 0) {
    // The last floor at or below the value (the first one, 1 GiB, always is).
    const auto above = std::upper_bound(floors.begin(), floors.end(), freedBytes);
    return kFineSteps + static_cast<int64_t>(above - floors.begin()) - 1;
  }
  // The first magnitude whose negative floor is at or below the value; none
  // that fits means the lowest step.
  const auto at = std::lower_bound(floors.begin() + 1, floors.end(), freedBytes,
                                   [](int64_t magnitude, int64_t value) { return -magnitude > value; });
  return -(kFineSteps + static_cast<int64_t>(at - floors.begin()));
}

FreedStanding StandingAmong(const std::vector<std::pair<int64_t, int64_t>>& steps,
                            int64_t senders, const StandingSelf& me) {
  std::map<int64_t, int64_t> others(steps.begin(), steps.end());
  const int64_t self = me.step;
  if (me.counted && others[self] > 0) --others[self];
  FreedStanding standing;
  for (const auto& [step, reports] : others) {
    standing.others += reports;
    if (step < self) standing.below += reports;
    if (step == self) standing.equal += reports;
  }
  // Less the report's own sender, as if they sent nothing else: the figure
  // then never stands on fewer senders than it says.
  standing.users = std::clamp<int64_t>(senders - (me.knownSender ? 1 : 0), 0, kMinUsers);
  if (standing.others == 0) return standing;
  // The middle one, or the mean of the middle two, counted up the steps.
  const int64_t low = (standing.others - 1) / 2, high = standing.others / 2;
  // Two floors near the ends of 64 bits would overflow a 64-bit sum.
  int64_t seen = 0;
  __int128 sum = 0;
  for (const auto& [step, reports] : others) {
    if (low >= seen && low < seen + reports) sum += FreedStepFloor(step);
    if (high >= seen && high < seen + reports) sum += FreedStepFloor(step);
    seen += reports;
  }
  // Rounded towards minus infinity, as integer bytes.
  standing.median = static_cast<int64_t>((sum - ((sum % 2 + 2) % 2)) / 2);
  return standing;
}

std::string_view CrowdTally::Keep(std::string_view text) {
  auto at = kept_.find(text);
  if (at != kept_.end()) return *at;
  const std::string& copy = strings_.emplace_back(text);
  return *kept_.insert(copy).first;
}

void CrowdTally::Add(const UsageReport& report, const std::string& userId, int64_t received) {
  const int64_t day = DayOf(received);
  const std::string_view user = userId.empty() ? std::string_view() : Keep(userId);
  for (const CrowdMark& mark : CrowdMarksOf(report)) {
    const std::string_view key = Keep(mark.key), sub = Keep(mark.sub);
    Counts& counts = days[{mark.kind, key, sub, day}];
    ++counts.reports;
    counts.told += mark.told;
    counts.off += mark.off;
    if (userId.empty() || !mark.perUser) continue;
    auto [at, added] = lastDays.try_emplace({mark.kind, key, sub, user}, day);
    if (!added) at->second = std::max(at->second, day);
  }
}

}  // namespace tidora::server
