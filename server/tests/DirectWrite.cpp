#include "DirectWrite.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <stdexcept>

#include "Ids.h"
#include "ReportPacking.h"
#include "Store.h"

namespace tidora::server::test {

namespace {

using Clock = std::chrono::steady_clock;

std::vector<StraightRow> Rows(const std::vector<UsageReport>& reports,
                              const std::vector<std::string>& userIds) {
  std::vector<StraightRow> rows;
  const int64_t now = std::time(nullptr);
  for (size_t i = 0; i < reports.size(); ++i)
    rows.push_back(StraightRowOf(reports[i], userIds[i], now));
  return rows;
}

// COPY's text format: backslash, tab, newline and carriage return escaped.
void CopyField(std::string& line, const std::string& text) {
  for (char c : text) {
    if (c == '\\') line += "\\\\";
    else if (c == '\t') line += "\\t";
    else if (c == '\n') line += "\\n";
    else if (c == '\r') line += "\\r";
    else line += c;
  }
}

void Check(PGresult* result, PGconn* db, ExecStatusType want) {
  bool ok = result && PQresultStatus(result) == want;
  PQclear(result);
  if (!ok) throw std::runtime_error(std::string("PostgreSQL: ") + PQerrorMessage(db));
}

void Postgres(const std::string& location, size_t count, const RowSource& rowAt, size_t batch) {
  PGconn* db = PQconnectdb(location.c_str());
  if (PQstatus(db) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(db));
  static const char kDigits[] = "0123456789abcdef";
  for (size_t first = 0; first < count; first += batch) {
    Check(PQexec(db, "BEGIN"), db, PGRES_COMMAND_OK);
    PGresult* last = PQexec(db, "SELECT COALESCE(MAX(id), 0) FROM reports");
    std::string before = PQgetvalue(last, 0, 0);
    PQclear(last);
    Check(PQexec(db, "COPY reports(pk, received, version, user_id, mem_old, mem_new, mem_total,"
                     " body) FROM STDIN"),
          db, PGRES_COPY_IN);
    std::string data;
    for (size_t i = first; i < std::min(count, first + batch); ++i) {
      const StraightRow& r = rowAt(i);
      data += r.pk + '\t' + std::to_string(r.received) + "\t1.0.0.1\t";
      CopyField(data, r.user);
      data += '\t' + std::to_string(r.memOld) + '\t' + std::to_string(r.memNew) + '\t' +
              std::to_string(r.memTotal) + "\t\\\\x";
      for (unsigned char c : r.body) {
        data += kDigits[c >> 4];
        data += kDigits[c & 15];
      }
      data += '\n';
    }
    if (PQputCopyData(db, data.data(), static_cast<int>(data.size())) != 1 ||
        PQputCopyEnd(db, nullptr) != 1)
      throw std::runtime_error(PQerrorMessage(db));
    Check(PQgetResult(db), db, PGRES_COMMAND_OK);
    Check(PQexec(db, ("INSERT INTO fold_queue(report) SELECT id FROM reports WHERE id > " + before)
                         .c_str()),
          db, PGRES_COMMAND_OK);
    Check(PQexec(db, "COMMIT"), db, PGRES_COMMAND_OK);
  }
  PQfinish(db);
}

void Sqlite(const std::string& location, size_t count, const RowSource& rowAt, size_t batch) {
  sqlite3* db = nullptr;
  if (sqlite3_open(location.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open");
  auto exec = [&](const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db));
  };
  exec("PRAGMA journal_mode=WAL");
  exec("PRAGMA synchronous=FULL");
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* queue = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO reports(pk, received, version, user_id, mem_old, mem_new,"
                     " mem_total, body) VALUES(?1, ?2, '1.0.0.1', ?3, ?4, ?5, ?6, ?7)",
                     -1, &insert, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO fold_queue(report) VALUES(?1)", -1, &queue, nullptr);
  for (size_t first = 0; first < count; first += batch) {
    exec("BEGIN IMMEDIATE");
    for (size_t i = first; i < std::min(count, first + batch); ++i) {
      const StraightRow& r = rowAt(i);
      sqlite3_bind_text(insert, 1, r.pk.data(), static_cast<int>(r.pk.size()), SQLITE_STATIC);
      sqlite3_bind_int64(insert, 2, r.received);
      sqlite3_bind_text(insert, 3, r.user.data(), static_cast<int>(r.user.size()), SQLITE_STATIC);
      sqlite3_bind_int64(insert, 4, r.memOld);
      sqlite3_bind_int64(insert, 5, r.memNew);
      sqlite3_bind_int64(insert, 6, r.memTotal);
      sqlite3_bind_blob(insert, 7, r.body.data(), static_cast<int>(r.body.size()), SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
      sqlite3_reset(insert);
      sqlite3_bind_int64(queue, 1, sqlite3_last_insert_rowid(db));
      if (sqlite3_step(queue) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
      sqlite3_reset(queue);
    }
    exec("COMMIT");
  }
  sqlite3_finalize(insert);
  sqlite3_finalize(queue);
  sqlite3_close(db);
}

}  // namespace

StraightRow StraightRowOf(const UsageReport& report, const std::string& userId,
                          int64_t received) {
  return {NewReportId(), userId, PackReport(report), received, report.memOld, report.memNew,
          report.memTotal};
}

void WriteStraight(const std::string& location, size_t count, const RowSource& rowAt,
                   size_t batch) {
  OpenStore(location, 1);  // the service's own schema
  if (IsPostgresAddress(location)) Postgres(location, count, rowAt, batch);
  else Sqlite(location, count, rowAt, batch);
}

double DirectWriteRate(const std::string& location, const std::vector<UsageReport>& reports,
                       const std::vector<std::string>& userIds, size_t batch) {
  OpenStore(location, 1);
  std::vector<StraightRow> rows = Rows(reports, userIds);
  RowSource rowAt = [&](size_t i) -> const StraightRow& { return rows[i]; };
  auto started = Clock::now();
  if (IsPostgresAddress(location)) Postgres(location, rows.size(), rowAt, batch);
  else Sqlite(location, rows.size(), rowAt, batch);
  return rows.size() / std::chrono::duration<double>(Clock::now() - started).count();
}

}  // namespace tidora::server::test
