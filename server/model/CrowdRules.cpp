#include "CrowdRules.h"

#include <algorithm>
#include <cmath>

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
  std::map<std::tuple<CrowdKind, std::string, std::string>, CrowdMark> marks;
  auto mark = [&](CrowdKind kind, const std::string& key, const std::string& sub) -> CrowdMark& {
    auto [at, added] = marks.try_emplace({kind, key, sub});
    if (added) at->second = {kind, key, sub};
    return at->second;
  };
  if (!report.startups.empty()) mark(CrowdKind::StartupLists, "", "");
  for (const auto& s : report.startups) {
    std::string key = CrowdKeyOf(EntryKeyOf(s));
    CrowdMark& entry = mark(CrowdKind::Startup, key, "");
    entry.told |= s.state != SwitchState::Unknown;
    entry.off |= s.state == SwitchState::Off;
    mark(CrowdKind::Target, key, s.item);
  }
  if (!report.installs.empty()) mark(CrowdKind::InstallLists, "", "");
  for (const auto& i : report.installs) mark(CrowdKind::Install, CrowdKeyOf(i), "");
  mark(CrowdKind::Cleans, "", "");
  mark(CrowdKind::Freed, std::to_string(FreedStep(report.memNew - report.memOld)), "").perUser =
      false;
  std::vector<CrowdMark> out;
  out.reserve(marks.size());
  for (auto& [key, value] : marks) out.push_back(std::move(value));
  return out;
}

namespace {
constexpr int64_t kMiB = int64_t{1} << 20;
constexpr int64_t kFineSteps = 1024;  // whole MiB up to 1 GiB
const double kRatio = std::log(1.01);
}  // namespace

int64_t FreedStepFloor(int64_t step) {
  if (step >= -kFineSteps && step < kFineSteps) return step * kMiB;
  // A coarse step k above 1 GiB starts 1.01^k GiB out; below -1 GiB the
  // steps run the other way, so step -(1025 + k) starts at -1.01^(k+1) GiB.
  const int64_t k = step >= 0 ? step - kFineSteps : -step - kFineSteps;
  const double bytes = static_cast<double>(kFineSteps * kMiB) * std::exp(static_cast<double>(k) * kRatio);
  return step >= 0 ? static_cast<int64_t>(std::ceil(bytes)) : -static_cast<int64_t>(std::ceil(bytes));
}

int64_t FreedStep(int64_t freedBytes) {
  // Floor division, so that each step holds the values at or above its floor.
  const int64_t mib = freedBytes >= 0 ? freedBytes / kMiB : -((-freedBytes + kMiB - 1) / kMiB);
  if (mib >= -kFineSteps && mib < kFineSteps) return mib;
  const double gib = std::abs(static_cast<double>(freedBytes)) / static_cast<double>(kFineSteps * kMiB);
  const int64_t k = static_cast<int64_t>(std::floor(std::log(gib) / kRatio));
  int64_t step = freedBytes >= 0 ? kFineSteps + k : -(kFineSteps + k + 1);
  // The logarithm may land one step off at a boundary; the floors decide.
  while (FreedStepFloor(step) > freedBytes) --step;
  while (FreedStepFloor(step + 1) <= freedBytes) ++step;
  return step;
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
  int64_t seen = 0, sum = 0;
  for (const auto& [step, reports] : others) {
    if (low >= seen && low < seen + reports) sum += FreedStepFloor(step);
    if (high >= seen && high < seen + reports) sum += FreedStepFloor(step);
    seen += reports;
  }
  // Rounded towards minus infinity, as integer bytes.
  standing.median = (sum - ((sum % 2 + 2) % 2)) / 2;
  return standing;
}

void CrowdTally::Add(const UsageReport& report, const std::string& userId, int64_t received) {
  const int64_t day = DayOf(received);
  for (CrowdMark& mark : CrowdMarksOf(report)) {
    Counts& counts = days[{mark.kind, mark.key, mark.sub, day}];
    ++counts.reports;
    counts.told += mark.told;
    counts.off += mark.off;
    if (userId.empty() || !mark.perUser) continue;
    auto [at, added] = lastDays.try_emplace({mark.kind, std::move(mark.key), std::move(mark.sub), userId}, day);
    if (!added) at->second = std::max(at->second, day);
  }
}

}  // namespace tidora::server
