#pragma once
// A stored report is one document: the checked report's own text, deflated
// (zlib), beside the few columns that pages and counting filter on. Real
// reports shrink to about a fifth, and their text reads back through the same
// parser that checked them on arrival.
#include <string>
#include <string_view>

#include "Report.h"

namespace tidora::server {

// The report's text (WriteStoredReport), deflated. Throws StoreError when zlib
// fails (out of memory).
std::string PackReport(const UsageReport& report);

// The report a packed document holds; throws StoreError for a document that
// does not inflate or parse (a damaged row), never returning a half report.
UsageReport UnpackReport(std::string_view packed);

}  // namespace tidora::server
