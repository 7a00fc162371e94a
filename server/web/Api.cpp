#include "Api.h"

#include <cctype>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "Settings.h"

namespace tidora::server {

namespace {

constexpr const char* kJson = "application/json; charset=utf-8";

// "1.0.0.1": up to four dot-separated numbers of at most five digits.
bool IsVersion(const std::string& text) {
  if (text.empty() || text.size() > 23) return false;
  int digits = 0, dots = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      if (++digits > 5) return false;
    } else if (c == '.' && digits > 0 && dots < 3) {
      digits = 0;
      ++dots;
    } else {
      return false;
    }
  }
  return digits > 0;
}

// The program's user id is 32 hexadecimal digits and dates; accept any short
// alphanumeric id rather than lose a report over its form.
bool IsUserId(const std::string& text) {
  if (text.empty() || text.size() > 64) return false;
  for (char c : text)
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

ReportOrigin OriginOf(const HttpRequest& request, int64_t now) {
  ReportOrigin origin;
  std::string version = request.Header("User-Version");
  std::string user = request.Header("User-Union");
  if (IsVersion(version)) origin.version = version;
  if (IsUserId(user)) origin.userId = user;
  origin.received = now;
  return origin;
}

void JsonError(HttpResponse& response, int status, const std::string& reason) {
  response.status = status;
  response.SetContent(nlohmann::json{{"error", reason}}.dump(), kJson);
}

void HandleInit(Store& store, const HttpRequest& request, HttpResponse& response, int64_t now) {
  response.SetHeader("Cache-Control", "no-store");
  if (request.Header("User-Command") == "hold") {
    store.RecordHold(OriginOf(request, now).version, now);
    response.SetContent("{\"hold\":\"ok\"}", kJson);
    return;
  }
  response.SetContent(InitReply(store.Settings()), kJson);
}

void HandleReport(Store& store, const ReportLimits& limits, const HttpRequest& request,
                  HttpResponse& response, int64_t now) {
  std::string error;
  std::optional<UsageReport> report = ParseReport(request.body, error, limits);
  if (!report) {
    JsonError(response, request.body.size() > limits.maxBody ? 413 : 400, error);
    return;
  }
  std::string id;
  try {
    id = store.AddReport(*report, OriginOf(request, now));
  } catch (const StoreUnknown& e) {
    // Possibly stored: the program may send it again, and a copy that was
    // stored after all is counted once like any other report.
    std::fprintf(stderr, "report not acknowledged: %s\n", e.what());
    JsonError(response, 503, "report not acknowledged");
    response.SetHeader("Retry-After", "1");
    return;
  } catch (const StoreError& e) {
    // The database is gone or too slow: the program may send it again later.
    std::fprintf(stderr, "report not stored: %s\n", e.what());
    JsonError(response, 503, "report not stored");
    response.SetHeader("Retry-After", "1");
    return;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "report not stored: %s\n", e.what());
    JsonError(response, 500, "report not stored");
    return;
  }
  // The program takes the id from the first "pk":" in the text: keep the
  // reply this compact and the id first.
  response.SetContent("{\"pk\":\"" + id + "\"}", kJson);
}

}  // namespace tidora::server
