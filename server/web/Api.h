#pragma once
// The two calls the program makes besides opening pages: the init call (with
// its hold variant) and the report post. Replies are small compact JSON.
#include "Http.h"
#include "Report.h"
#include "Store.h"

namespace tidora::server {

// The identifying headers of a request, kept only when well formed, and
// `now`, the service's time, as its time of arrival.
ReportOrigin OriginOf(const HttpRequest& request, int64_t now);

// GET /api.init.php: the settings as the init reply, or, with the header
// User-Command: hold, a recorded hold. `now` is the service's time.
void HandleInit(Store& store, const HttpRequest& request, HttpResponse& response, int64_t now);

// POST /report.php: {"pk":"<id>"} once stored; 400 and {"error":...} for a
// body that is not a report (nothing stored); 500 when storing failed.
void HandleReport(Store& store, const ReportLimits& limits, const HttpRequest& request,
                  HttpResponse& response, int64_t now);

// A JSON error body: {"error":"<reason>"}.
void JsonError(HttpResponse& response, int status, const std::string& reason);

}  // namespace tidora::server
