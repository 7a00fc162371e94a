#include "BoundedQuery.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace tidora::server {

namespace {

using Clock = std::chrono::steady_clock;

// Keeps what PQexec would return: the first error, else the last result.
void Keep(PGresult* next, PGresult*& kept) {
  if (kept && PQresultStatus(kept) == PGRES_FATAL_ERROR) {
    PQclear(next);
    return;
  }
  PQclear(kept);
  kept = next;
}

// Reads every result that has arrived; true once the last one has (the
// connection is idle again), false while more are to come.
bool Collect(PGconn* conn, PGresult*& kept) {
  while (!PQisBusy(conn)) {
    PGresult* next = PQgetResult(conn);
    if (!next) return true;
    Keep(next, kept);
  }
  return false;
}

// Waits until the socket has something to read or `until` passes; false on
// the latter.
bool WaitReadable(PGconn* conn, Clock::time_point until, bool endless) {
  for (;;) {
    int ms = -1;
    if (!endless) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) return false;
      ms = static_cast<int>(std::min<long long>(left.count() + 1, 60000));
    }
    pollfd socket{PQsocket(conn), POLLIN, 0};
    int ready = ::poll(&socket, 1, ms);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;  // let libpq read and report it
  }
}

}  // namespace

BoundedResult ExecBounded(PGconn* conn, const char* sql, int count, const char* const* values,
                          std::chrono::milliseconds limit) {
  BoundedResult out;
  const bool sent = count > 0
                        ? PQsendQueryParams(conn, sql, count, nullptr, values, nullptr, nullptr, 0)
                        : PQsendQuery(conn, sql);
  if (!sent) return out;
  const bool endless = limit.count() <= 0;
  const auto until = Clock::now() + limit;
  for (;;) {
    if (Collect(conn, out.result)) return out;
    if (!WaitReadable(conn, until, endless)) break;
    if (!PQconsumeInput(conn)) {
      // The connection broke: libpq turns that into an error result.
      Collect(conn, out.result);
      return out;
    }
  }
  out.timedOut = true;
  // Ask the server to stop waiting, and give it a moment to say so; a
  // connection that still has not answered is given up.
  if (PGcancel* cancel = PQgetCancel(conn)) {
    char error[256];
    PQcancel(cancel, error, sizeof error);
    PQfreeCancel(cancel);
  }
  const auto grace = Clock::now() + std::chrono::seconds(1);
  for (;;) {
    if (Collect(conn, out.result)) return out;
    if (!WaitReadable(conn, grace, false) || !PQconsumeInput(conn)) break;
  }
  out.mustReset = true;
  return out;
}

}  // namespace tidora::server
