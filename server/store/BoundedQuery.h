#pragma once
// One statement (or a string of them) sent to PostgreSQL and waited for at
// most a given time, measured here rather than by the server. The server's
// statement_timeout does not end every wait: a commit waiting for a
// synchronous standby that is gone waits until one comes back, however long
// that is. Past the limit the wait is cancelled and the outcome is unknown:
// a commit cancelled there is already committed on the primary (and may or
// may not survive a fail-over), so it is neither success nor failure.
#include <libpq-fe.h>

#include <chrono>

namespace tidora::server {

struct BoundedResult {
  // As PQexec or PQexecParams would return it: the last statement's result,
  // or the first error; nullptr when nothing came (see the connection's
  // error message).
  PGresult* result = nullptr;
  // The limit passed and the statement was cancelled: whatever `result`
  // says, what it did is unknown.
  bool timedOut = false;
  // The connection still has a statement in flight and must be opened again
  // before its next use.
  bool mustReset = false;
};

// `limit` zero waits without end. Parameters as PQexecParams takes them in
// text form; with none, `sql` may hold several statements.
BoundedResult ExecBounded(PGconn* conn, const char* sql, int count, const char* const* values,
                          std::chrono::milliseconds limit);

}  // namespace tidora::server
