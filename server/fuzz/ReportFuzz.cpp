// libFuzzer target for a report from its body to its page: any body either
// is refused with a reason, or is a report whose stored text is no longer
// than the body and parses to the very same report, whose crowd marks and
// freed-memory standing come out in bounds, and whose report page renders.
// Built by scripts/fuzz with clang; the regression test runs the cases kept
// in regressions/ through the same function.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Crowd.h"
#include "Pages.h"
#include "Report.h"

using namespace tidora::server;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  ReportLimits limits;
  limits.maxRecords = 2000;  // keeps each run short; the checks are the same
  std::string error;
  std::optional<UsageReport> report = ParseReport(body, error, limits);
  if (!report) {
    if (error.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  for (const StartRecord& start : report->startups) {
    EntryKey key = EntryKeyOf(start);
    if (!IsEntrySource(key.source)) std::abort();
  }
  // The program's form escapes from DEL up and may grow the text six-fold;
  // only the size limit is lifted for it. The stored form never grows.
  ReportLimits again = limits;
  again.maxBody = body.size() * 6 + 1024;
  std::optional<UsageReport> reparsed = ParseReport(WriteReport(*report), error, again);
  if (!reparsed || !(*reparsed == *report)) std::abort();
  const std::string stored = WriteStoredReport(*report);
  if (stored.size() > body.size()) std::abort();
  again.maxBody = body.size();
  reparsed = ParseReport(stored, error, again);
  if (!reparsed || !(*reparsed == *report)) std::abort();

  // What the fold counts: each kind within its bound, the freed step's
  // floor at or below the value.
  CrowdTally tally;
  tally.Add(*report, "fuzz", 1714567890);
  size_t entries = 0, programs = 0;
  for (const CrowdMark& mark : CrowdMarksOf(*report)) {
    entries += mark.kind == CrowdKind::Startup;
    programs += mark.kind == CrowdKind::Install;
  }
  if (entries > kMaxCountedEach || programs > kMaxCountedEach) std::abort();
  const int64_t freed = report->memNew - report->memOld;
  const int64_t step = FreedStep(freed);
  if (FreedStepFloor(step) > freed) std::abort();

  // What the report page shows, among others at either end of the range.
  std::vector<std::pair<int64_t, int64_t>> steps{
      {step, 3}, {FreedStep(INT64_MAX), 2}, {FreedStep(INT64_MIN), 1}, {0, 1}};
  ReportFigures figures;
  figures.groups = GroupProcesses(*report);
  figures.standing = StandingAmong(steps, 6, {step, true, true});
  for (const StartRecord& start : report->startups) figures.entries.push_back({&start, ShareOf(5, 9)});
  for (const InstallRecord& install : report->installs)
    figures.programs.push_back({&install, install.name.size() % 2 == 0, ShareOf(1, 9)});
  StoredReport page{"0123456789abcdef0123456789abcdef0123", {"1.0.0.1", "fuzz", 1714567890}, *report};
  for (Lang lang : {Lang::En, Lang::Ko})
    if (RenderReport(page, figures, lang).empty()) std::abort();
  return 0;
}
