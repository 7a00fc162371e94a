#pragma once
// What the crowd figures count and when they may be shown: the keys a report
// adds, the days they fall on, and the rule that a key fewer than kMinUsers
// distinct users have shows no figure, so none can be traced to one user.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Report.h"

namespace tidora::server {

// Days are whole UTC days since 1970; "since" a day includes that day.
constexpr int64_t kSecondsPerDay = 86400;
inline int64_t DayOf(int64_t seconds) { return seconds >= 0 ? seconds / kSecondsPerDay : 0; }

constexpr int64_t kMinUsers = 5;
constexpr int64_t kWindowDays = 30;  // the recent figures: today and the 29 days before
constexpr size_t kChartWeeks = 12;

// The first day of the recent window that ends on the day of `now`.
int64_t WindowStartDay(int64_t now);

// The first day of the weekly chart that ends on the day of `now`: no page
// reads a crowd row of an earlier day, so the store lets those go, and the
// entry page's totals cover these days.
int64_t CrowdKeepStartDay(int64_t now);

// `users` of `of` users; shown only when at least kMinUsers have the key.
struct Share {
  int64_t users = 0;
  int64_t of = 0;
  bool shown = false;
};
Share ShareOf(int64_t users, int64_t of);

// What the crowd figures count. A user "has" a key when one of their reports
// listed it; the List kinds count the users who sent such a list at all.
// Target: one target of a startup entry (key the entry's, sub the target).
// Cleans: every report (key ""), so its users are the senders. Freed: the
// reports whose freed memory fell in one step of FreedStep (key the step),
// counted as reports only: the report page compares a clean with these.
enum class CrowdKind {
  StartupLists = 0, Startup = 1, InstallLists = 2, Install = 3, Target = 4, Cleans = 5, Freed = 6
};

// Freed memory in steps: whole MiB below 1 GiB either way (exact for what
// the page shows), then steps 1% apart, so that a day holds at most some
// 2,900 steps however many reports it has.
int64_t FreedStep(int64_t freedBytes);
// The least freed memory of a step (a whole MiB, or within 1% of the value).
int64_t FreedStepFloor(int64_t step);

// Where one report's freed memory stands among the other reports of the
// recent window.
struct FreedStanding {
  int64_t others = 0;  // other reports in the window
  int64_t users = 0;   // distinct known senders among them, counted up to 5
  int64_t median = 0;  // freed bytes (a step's floor), the mean of the two middle ones when even
  int64_t below = 0;   // others that freed less (a lower step)
  int64_t equal = 0;   // others in the same step
};
// Where the report stands in the window's figures: its own step, whether
// the window holds it yet, and whether it came from a known sender.
struct StandingSelf {
  int64_t step = 0;
  bool counted = false;
  bool knownSender = false;
};
// The standing from the window's reports per step (step, reports) and its
// distinct senders.
FreedStanding StandingAmong(const std::vector<std::pair<int64_t, int64_t>>& steps,
                            int64_t senders, const StandingSelf& self);

// The crowd key of a startup entry ("hkcu/updater") and of an installed
// program (its lower-cased display name).
std::string CrowdKeyOf(const EntryKey& entry);
std::string CrowdKeyOf(const InstallRecord& install);

// The most distinct startup entries, entry targets and programs one report
// adds to the crowd counts, each kind apart. Real machines list some 15-40
// startup entries and 25-150 programs, a heavily used one a few hundred
// programs; past this the rest are stored and shown but not counted, so that
// one report touches at most some 1,500 crowd rows a day.
constexpr size_t kMaxCountedEach = 500;

// What one report adds to the crowd counts: each key once, however often the
// report lists it, in key order (so that writers lock rows in one order).
struct CrowdMark {
  CrowdKind kind;
  std::string key, sub;
  bool told = false;  // the report tells the entry's switch state
  bool off = false;   // and it was switched off
  bool perUser = true;  // counts its users (not so the freed-memory steps)
};
std::vector<CrowdMark> CrowdMarksOf(const UsageReport& report);

// What a batch of reports adds to the crowd counts, each key once: per key
// and day the reports (and of those, the ones telling the switch state and
// the ones where it was off), and per key and known user the last day the
// batch saw them. A user counts on their last day only, so a back end moves
// a user's count from the day it had to `lastDays`' day when that is later.
//
// The keys view strings the tally keeps itself, one copy of each: a batch
// names the same keys and users over and over (a user's one id on each of a
// report's some 170 keys), and a view is hashed and compared without a copy.
// So a tally moves but does not copy, and its keys live as long as it does.
struct CrowdTally {
  struct Counts {
    int64_t reports = 0, told = 0, off = 0;
  };
  using DayKey = std::tuple<CrowdKind, std::string_view, std::string_view, int64_t>;  // + day
  using UserKey =
      std::tuple<CrowdKind, std::string_view, std::string_view, std::string_view>;  // + user
  // Hashed: a back-fill's batch holds a million keys, where a tree would
  // compare long strings at every level of every lookup. Writers that want
  // key order sort.
  struct KeyHash {
    template <class Last>
    size_t operator()(const std::tuple<CrowdKind, std::string_view, std::string_view, Last>& key) const {
      size_t h = std::hash<std::string_view>()(std::get<1>(key));
      h = h * 31 + std::hash<std::string_view>()(std::get<2>(key));
      h = h * 31 + std::hash<Last>()(std::get<3>(key));
      return h * 31 + static_cast<size_t>(std::get<0>(key));
    }
  };

  CrowdTally() = default;
  CrowdTally(CrowdTally&&) = default;
  CrowdTally& operator=(CrowdTally&&) = default;
  CrowdTally(const CrowdTally&) = delete;
  CrowdTally& operator=(const CrowdTally&) = delete;

  std::unordered_map<DayKey, Counts, KeyHash> days;
  std::unordered_map<UserKey, int64_t, KeyHash> lastDays;

  // userId "" is a report from no known user: counted as a report only.
  void Add(const UsageReport& report, const std::string& userId, int64_t received);

 private:
  std::string_view Keep(std::string_view text);
  // A deque never moves what it holds, so views into its strings stay good.
  std::deque<std::string> strings_;
  std::unordered_set<std::string_view> kept_;
};

// A map's entries in key order (for writers that touch rows in that order).
template <class Map>
std::vector<const typename Map::value_type*> InKeyOrder(const Map& map) {
  std::vector<const typename Map::value_type*> out;
  out.reserve(map.size());
  for (const auto& entry : map) out.push_back(&entry);
  std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->first < b->first; });
  return out;
}

}  // namespace tidora::server
