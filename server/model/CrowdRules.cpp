#include "CrowdRules.h"

#include <algorithm>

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
  std::vector<CrowdMark> out;
  out.reserve(marks.size());
  for (auto& [key, value] : marks) out.push_back(std::move(value));
  return out;
}

void CrowdTally::Add(const UsageReport& report, const std::string& userId, int64_t received) {
  const int64_t day = DayOf(received);
  for (CrowdMark& mark : CrowdMarksOf(report)) {
    Counts& counts = days[{mark.kind, mark.key, mark.sub, day}];
    ++counts.reports;
    counts.told += mark.told;
    counts.off += mark.off;
    if (userId.empty()) continue;
    auto [at, added] = lastDays.try_emplace({mark.kind, std::move(mark.key), std::move(mark.sub), userId}, day);
    if (!added) at->second = std::max(at->second, day);
  }
}

}  // namespace tidora::server
