#pragma once
// The service's HTML pages, rendered from stored data. Everything that came
// from a report passes through Escape before it reaches the page.
#include <string>

#include "Crowd.h"
#include "Html.h"
#include "Store.h"

namespace tidora::server {

// What one page may hold, whatever a report holds: each list shows at most
// kMaxRows rows and stops early once its rows reach kMaxListBytes, then
// says how many more there were; a text from a report shows at most
// kMaxCellChars characters. A report page has five lists, so it stays under
// 1 MiB (the frame and figures are some kilobytes; a list may pass its byte
// budget by one row, at most about 7 KiB).
constexpr size_t kMaxRows = 200;
constexpr size_t kMaxListBytes = 160 * 1024;
constexpr size_t kMaxCellChars = 300;
// The longest entry name an entry page takes (in bytes, as sent).
constexpr size_t kMaxEntryNameBytes = 1024;

// Available memory before and after as two bars of in-use and available
// memory, as inline SVG; empty when the total is unknown.
std::string MemoryChart(int64_t availBefore, int64_t availAfter, int64_t total, Lang lang);

// Reports per week as small bars, oldest first; the last bar is this week.
std::string WeeklyChart(const std::vector<int64_t>& weekly, Lang lang);

std::string RenderReport(const StoredReport& stored, const ReportFigures& figures, Lang lang);
std::string RenderEntry(const std::string& source, const std::string& name,
                        const EntryFigures& figures, Lang lang);
std::string RenderHome(Lang lang);
// The page for a failed request: 404 (and 405) not found, 503 busy, any
// other status a failure to make the page.
std::string RenderError(int status, Lang lang);
std::string RenderNotFound(Lang lang);

}  // namespace tidora::server
