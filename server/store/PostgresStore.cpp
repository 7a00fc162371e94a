#include "PostgresStore.h"

#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <tuple>
#include <optional>
#include <utility>

#include "BoundedQuery.h"
#include "Ids.h"
#include "Replica.h"
#include "ReportPacking.h"

namespace tidora::server {

namespace {

// Every instance takes this lock while it creates or migrates the schema.
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(7591432081)";
// Folds take turns under this one (held for a fold's transaction) ...
constexpr const char* kFoldLock = "SELECT pg_advisory_xact_lock(7591432082)";
// ... and the instance holding this one, for as long as its session lasts,
// folds in the background.
constexpr const char* kFolderLock = "SELECT pg_try_advisory_lock(7591432083)";

// Schema steps in order; the database records how many it has taken, and an
// instance applies the ones it lacks. Steps are only ever appended.
const char* const kMigrations[] = {
    R"sql(
CREATE TABLE settings(
  name text PRIMARY KEY,
  value text NOT NULL);
CREATE TABLE holds(
  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  received bigint NOT NULL,
  version text NOT NULL);
CREATE TABLE reports(
  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  pk text NOT NULL UNIQUE,
  received bigint NOT NULL,
  version text NOT NULL,
  user_id text NOT NULL,
  mem_old bigint NOT NULL,
  mem_new bigint NOT NULL,
  mem_total bigint NOT NULL);
CREATE TABLE processes(
  report bigint NOT NULL REFERENCES reports(id),
  seq integer NOT NULL,
  file text NOT NULL,
  outcome integer NOT NULL,
  PRIMARY KEY(report, seq));
CREATE TABLE startups(
  report bigint NOT NULL REFERENCES reports(id),
  seq integer NOT NULL,
  item text NOT NULL,
  source text NOT NULL,
  enabled integer,
  entry_source text NOT NULL,
  entry_name text NOT NULL,
  PRIMARY KEY(report, seq));
CREATE INDEX startups_entry ON startups(entry_source, entry_name);
CREATE TABLE installs(
  report bigint NOT NULL REFERENCES reports(id),
  seq integer NOT NULL,
  name text NOT NULL,
  publisher text NOT NULL,
  PRIMARY KEY(report, seq));
)sql",
    // What the pages count, folded in from the stored reports so that no
    // page has to read the reports themselves. crowd_users: the last day each
    // known user reported a key. crowd_days: per key and day, the users whose
    // last day it is (a sum over days counts each user once), and the reports.
    // Keys fold ASCII letters only, as the service does everywhere.
    R"sql(
CREATE INDEX reports_received ON reports(received);
CREATE INDEX reports_freed ON reports((mem_new - mem_old), received);
CREATE TABLE crowd_users(
  kind integer NOT NULL,
  key text NOT NULL,
  sub text NOT NULL,
  user_id text NOT NULL,
  day bigint NOT NULL,
  PRIMARY KEY(kind, key, sub, user_id));
CREATE TABLE crowd_days(
  kind integer NOT NULL,
  key text NOT NULL,
  sub text NOT NULL,
  day bigint NOT NULL,
  users bigint NOT NULL DEFAULT 0,
  reports bigint NOT NULL DEFAULT 0,
  told bigint NOT NULL DEFAULT 0,
  off bigint NOT NULL DEFAULT 0,
  PRIMARY KEY(kind, key, sub, day));
)sql",
    // A report becomes one row: its checked text deflated in body (the
    // records tables keep the reports stored before). The crowd tables are
    // folded from the reports waiting in fold_queue, by the one set of rules
    // the fold applies, so every report stored so far is counted again.
    R"sql(
ALTER TABLE reports ADD COLUMN body bytea;
CREATE TABLE fold_queue(report bigint PRIMARY KEY);
DELETE FROM crowd_users;
DELETE FROM crowd_days;
INSERT INTO fold_queue(report) SELECT id FROM reports;
)sql",
    // Reports are kept by the week they were received in: one partition a
    // week (reports_wN, N counting weeks since 1970), so that a week past the
    // kept days goes by dropping its table, without a long delete or the
    // dead rows it would leave. reports_other takes a report no week was
    // made for yet (upkeep makes them weeks ahead). A partitioned table holds
    // unique keys only together with the partition key, so the report id is
    // an index, unique by its 144 random bits, and the record tables of older
    // versions lose their foreign keys (upkeep removes their rows with their
    // report). Rows and ids are copied as they were.
    R"sql(
ALTER TABLE processes DROP CONSTRAINT IF EXISTS processes_report_fkey;
ALTER TABLE startups DROP CONSTRAINT IF EXISTS startups_report_fkey;
ALTER TABLE installs DROP CONSTRAINT IF EXISTS installs_report_fkey;
ALTER TABLE reports RENAME TO reports_unpartitioned;
ALTER INDEX reports_pkey RENAME TO reports_unpartitioned_pkey;
ALTER INDEX reports_pk_key RENAME TO reports_unpartitioned_pk_key;
ALTER INDEX reports_received RENAME TO reports_unpartitioned_received;
ALTER INDEX reports_freed RENAME TO reports_unpartitioned_freed;
CREATE SEQUENCE report_rows;
SELECT setval('report_rows', COALESCE((SELECT MAX(id) FROM reports_unpartitioned), 0) + 1, false);
CREATE TABLE reports(
  id bigint NOT NULL DEFAULT nextval('report_rows'),
  pk text NOT NULL,
  received bigint NOT NULL,
  version text NOT NULL,
  user_id text NOT NULL,
  mem_old bigint NOT NULL,
  mem_new bigint NOT NULL,
  mem_total bigint NOT NULL,
  body bytea,
  PRIMARY KEY(id, received)) PARTITION BY RANGE (received);
ALTER SEQUENCE report_rows OWNED BY reports.id;
CREATE TABLE reports_other PARTITION OF reports DEFAULT;
CREATE INDEX reports_pk ON reports(pk);
CREATE INDEX reports_received ON reports(received);
CREATE INDEX reports_freed ON reports((mem_new - mem_old), received);
CREATE INDEX reports_user ON reports(user_id);
DO $$
DECLARE
  week bigint;
BEGIN
  FOR week IN SELECT DISTINCT received / 604800 FROM reports_unpartitioned WHERE received >= 0 LOOP
    EXECUTE format('CREATE TABLE reports_w%s PARTITION OF reports FOR VALUES FROM (%s) TO (%s)',
                   week, week * 604800, (week + 1) * 604800);
  END LOOP;
END $$;
INSERT INTO reports(id, pk, received, version, user_id, mem_old, mem_new, mem_total, body)
  SELECT id, pk, received, version, user_id, mem_old, mem_new, mem_total, body
  FROM reports_unpartitioned;
DROP TABLE reports_unpartitioned;
CREATE INDEX crowd_days_day ON crowd_days(day);
CREATE INDEX crowd_users_day ON crowd_users(day);
)sql",
    // The report page compares a clean with the freed-memory steps of the
    // recent days, folded as the other figures, instead of sorting the
    // window's reports; every report is counted again to fill them.
    R"sql(
DROP INDEX IF EXISTS reports_freed;
CREATE INDEX crowd_freed ON crowd_days(day, key) INCLUDE (reports) WHERE kind = 6;
DELETE FROM crowd_users;
DELETE FROM crowd_days;
DELETE FROM fold_queue;
INSERT INTO fold_queue(report) SELECT id FROM reports;
)sql",
    // Holds are kept as long as reports; upkeep finds the old ones by time.
    R"sql(
CREATE INDEX holds_received ON holds(received);
)sql",
    // A report whose fold fails is tried again alone, `tries` times in all,
    // and then set aside with the reason so that the fold goes on.
    R"sql(
ALTER TABLE fold_queue ADD COLUMN tries integer NOT NULL DEFAULT 0;
CREATE TABLE fold_set_aside(
  report bigint PRIMARY KEY,
  tries integer NOT NULL,
  reason text NOT NULL,
  at bigint NOT NULL);
)sql",
};

constexpr int64_t kSecondsPerWeek = 7 * kSecondsPerDay;

// The queries behind the pages, named so that their plans can be shown.
constexpr const char* kCrowdUsersSql =
    "SELECT key, SUM(users) FROM crowd_days"
    " WHERE kind = $1 AND key = ANY($2::text[]) AND sub = '' AND day >= $3 GROUP BY key";
constexpr const char* kEntryDaysSql =
    "SELECT day, users, reports, told, off FROM crowd_days"
    " WHERE kind = 1 AND key = $1 AND sub = '' AND day >= $2 ORDER BY day";
// Byte order for ties, as the SQLite store sorts, whatever the collation.
constexpr const char* kEntryTargetsSql =
    "SELECT sub, SUM(reports), SUM(users) AS people FROM crowd_days"
    " WHERE kind = 4 AND key = $1 AND day >= $2"
    " GROUP BY sub ORDER BY people DESC, sub COLLATE \"C\" LIMIT 50";
// The report itself: when it came, from whom, and whether the figures hold it yet.
constexpr const char* kReportRowSql =
    "SELECT r.received, r.user_id, q.report IS NULL FROM reports r"
    " LEFT JOIN fold_queue q ON q.report = r.id WHERE r.pk = $1";
constexpr const char* kFreedStepsSql =
    "SELECT key, SUM(reports) FROM crowd_days WHERE kind = 6 AND day >= $1 GROUP BY key";
constexpr const char* kSendersSql =
    "SELECT COALESCE(SUM(users), 0) FROM crowd_days"
    " WHERE kind = 5 AND key = '' AND sub = '' AND day >= $1";

// A text[] literal: every element quoted, quotes and backslashes escaped.
std::string TextArray(const std::vector<std::string>& items) {
  std::string out = "{";
  for (const auto& item : items) {
    if (out.size() > 1) out += ',';
    out += '"';
    for (char c : item) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "}";
}

class Result {
 public:
  explicit Result(PGresult* result) : result_(result) {}
  int Rows() const { return PQntuples(result_.get()); }
  bool IsNull(int row, int column) const { return PQgetisnull(result_.get(), row, column); }
  std::string Text(int row, int column) const {
    return std::string(PQgetvalue(result_.get(), row, column),
                       PQgetlength(result_.get(), row, column));
  }
  int64_t Int(int row, int column) const {
    const char* text = PQgetvalue(result_.get(), row, column);
    int64_t value = 0;
    std::from_chars(text, text + PQgetlength(result_.get(), row, column), value);
    return value;
  }

 private:
  struct Clear {
    void operator()(PGresult* result) const { PQclear(result); }
  };
  std::unique_ptr<PGresult, Clear> result_;
};

// Statement parameters as text; nullopt is SQL NULL. libpq takes each as a
// C string, so a value must hold no NUL byte (the report parser sees to it).
using Params = std::vector<std::optional<std::string>>;

}  // namespace

// How long a connection's statements may run and wait for a lock. A request
// must get its answer or its error before the front proxy gives up on it
// (10 s), or the client sees a timeout for a report that was stored after
// all; background work may wait longer, but never for ever.
struct PgLimits {
  int statementMs;
  int lockMs;
};
constexpr PgLimits kRequestLimits{5000, 2000};
constexpr PgLimits kBackgroundLimits{60000, 10000};
// This side gives a statement this much longer than the server's own limit,
// so that the server's error, which leaves nothing unknown, comes first
// whenever the server is the one waiting.
constexpr int kBoundSlackMs = 1000;

// An error the server answered, with its SQLSTATE ("" when none came).
struct PgError : StoreError {
  PgError(const std::string& message, std::string code)
      : StoreError(message), state(std::move(code)) {}
  std::string state;
};

class PgConnection {
 public:
  PgConnection(const std::string& address, PgLimits limits)
      : limits_(limits), bound_(limits.statementMs + kBoundSlackMs) {
    // Entries before the address are defaults its own parameters override:
    // a server that does not answer fails the connection after 5 s, and a
    // peer that vanished is noticed by TCP keepalives instead of never.
    const char* const keywords[] = {"connect_timeout", "keepalives_idle", "keepalives_interval",
                                    "keepalives_count", "dbname", nullptr};
    const char* const values[] = {"5", "30", "10", "3", address.c_str(), nullptr};
    conn_.reset(PQconnectdbParams(keywords, values, 1));
    if (!conn_ || PQstatus(conn_.get()) != CONNECTION_OK)
      throw StoreError("cannot connect to PostgreSQL: " + LastError());
    Configure();
  }

  // A connection the server dropped (restart, fail-over) is opened again
  // before its next use rather than failing every later request.
  void EnsureOpen() {
    if (PQstatus(conn_.get()) == CONNECTION_OK && !broken_) return;
    broken_ = false;
    PQreset(conn_.get());
    if (PQstatus(conn_.get()) != CONNECTION_OK)
      throw StoreError("lost the connection to PostgreSQL: " + LastError());
    Configure();
  }

  Result Run(const char* sql, const Params& params = {}) {
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& param : params) values.push_back(param ? param->c_str() : nullptr);
    return Checked(Bounded(sql, static_cast<int>(values.size()), values.data()));
  }

  // Statements without parameters, several in one round trip.
  void Exec(const char* sql) { Checked(Bounded(sql, 0, nullptr)); }

  // How long a statement may keep this side waiting; zero for no end (only
  // bringing the schema up to date, which may take minutes).
  void SetBound(std::chrono::milliseconds bound) { bound_ = bound; }

  PGconn* Raw() const { return conn_.get(); }

  // Ends a transaction that failed half-way; harmless outside one.
  // A connection given up mid-statement is rolled back by the server when
  // it goes.
  void Abandon() {
    if (!broken_) PQclear(Bounded("ROLLBACK", 0, nullptr));
  }

 private:
  void Configure() {
    if (PQsetClientEncoding(conn_.get(), "UTF8") != 0)
      throw StoreError("PostgreSQL refuses UTF8 text: " + LastError());
    const std::string limits = "SET statement_timeout = " + std::to_string(limits_.statementMs) +
                               "; SET lock_timeout = " + std::to_string(limits_.lockMs);
    Checked(Bounded(limits.c_str(), 0, nullptr));
  }

  // The server's timeouts end most waits; this ends the rest (a commit
  // waiting for a standby that is gone) a little later, from this side.
  PGresult* Bounded(const char* sql, int count, const char* const* values) {
    BoundedResult outcome = ExecBounded(conn_.get(), sql, count, values, bound_);
    broken_ = broken_ || outcome.mustReset;
    if (!outcome.timedOut) return outcome.result;
    PQclear(outcome.result);
    throw StoreUnknown("PostgreSQL did not answer within " + std::to_string(bound_.count()) +
                       " ms; cancelled, outcome unknown");
  }

  std::string LastError() const {
    std::string text = conn_ ? PQerrorMessage(conn_.get()) : "out of memory";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }

  Result Checked(PGresult* raw) {
    Result result(raw);  // freed on every way out
    ExecStatusType status = raw ? PQresultStatus(raw) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return result;
    const char* state = raw ? PQresultErrorField(raw, PG_DIAG_SQLSTATE) : nullptr;
    std::string message = raw ? PQresultErrorMessage(raw) : "";
    if (message.empty()) message = LastError();
    while (!message.empty() && message.back() == '\n') message.pop_back();
    throw PgError("PostgreSQL: " + message + (state ? std::string(" (") + state + ")" : ""),
                  state ? state : "");
  }

  struct Finish {
    void operator()(PGconn* conn) const { PQfinish(conn); }
  };
  PgLimits limits_;
  std::chrono::milliseconds bound_;
  bool broken_ = false;  // a statement is still in flight: open anew before use
  std::unique_ptr<PGconn, Finish> conn_;
};

namespace {

// Rolls back unless committed, so an exception half-way leaves nothing behind.
class Transaction {
 public:
  Transaction(PgConnection& connection, const char* begin = "BEGIN")
      : connection_(connection) {
    connection_.Exec(begin);
  }
  ~Transaction() {
    if (!done_) connection_.Abandon();
  }
  void Commit() {
    done_ = true;  // a failed COMMIT has ended the transaction too
    connection_.Exec("COMMIT");
  }

 private:
  PgConnection& connection_;
  bool done_ = false;
};

std::string Number(int64_t value) { return std::to_string(value); }

constexpr size_t kRowsPerStatement = 500;

// Inserts `count` rows of `columns` values each with multi-row VALUES, a
// few hundred rows per statement (PostgreSQL takes at most 65535
// parameters). `row(n, params)` appends row n's values; `tail` follows the
// VALUES list, and the statements' results go to `results` when given.
template <typename AddRow>
void InsertRows(PgConnection& db, const char* head, const char* tail, size_t columns,
                size_t count, AddRow row, std::vector<Result>* results = nullptr) {
  for (size_t first = 0; first < count; first += kRowsPerStatement) {
    size_t last = std::min(count, first + kRowsPerStatement);
    std::string sql = head;
    Params params;
    params.reserve((last - first) * columns);
    for (size_t n = first; n < last; ++n) {
      sql += n == first ? " VALUES(" : ",(";
      for (size_t c = 0; c < columns; ++c) {
        if (c) sql += ',';
        sql += '$' + std::to_string(params.size() + c + 1);
      }
      sql += ')';
      row(n, params);
    }
    sql += tail;
    Result result = db.Run(sql.c_str(), params);
    if (results) results->push_back(std::move(result));
  }
}

// bytea as text parameters and results take: "\x" and two hex digits a byte.
std::string ByteaText(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text = "\\x";
  text.reserve(2 + bytes.size() * 2);
  for (unsigned char c : bytes) {
    text += kDigits[c >> 4];
    text += kDigits[c & 15];
  }
  return text;
}

std::string BytesOf(const std::string& text) {
  if (text.rfind("\\x", 0) != 0) throw StoreError("a stored report body is not hex bytea");
  auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string bytes;
  bytes.reserve((text.size() - 2) / 2);
  for (size_t i = 2; i + 1 < text.size(); i += 2)
    bytes += static_cast<char>(digit(text[i]) << 4 | digit(text[i + 1]));
  return bytes;
}

// Writes a batch of reports inside the open transaction and sets each one's
// id: one row per report and its place in the fold queue, in one statement,
// touching no row that another report writes. The weekly partitions cannot
// hold a unique key on the id alone; 144 random bits do not clash.
void InsertReports(PgConnection& db, const std::vector<PendingReport*>& batch) {
  std::vector<std::string> bodies;
  bodies.reserve(batch.size());
  for (PendingReport* p : batch) {
    bodies.push_back(ByteaText(p->body));
    p->id = NewReportId();
  }
  InsertRows(db,
             "WITH stored AS (INSERT INTO reports(pk, received, version, user_id, mem_old,"
             " mem_new, mem_total, body)",
             " RETURNING id) INSERT INTO fold_queue(report) SELECT id FROM stored", 8,
             batch.size(), [&](size_t n, Params& params) {
               const PendingReport& p = *batch[n];
               params.insert(params.end(),
                             {p.id, Number(p.origin.received), p.origin.version, p.origin.userId,
                              Number(p.report.memOld), Number(p.report.memNew),
                              Number(p.report.memTotal), bodies[n]});
             });
}

// The records of report `row`, stored before a report became one row.
void LoadRecords(PgConnection& db, const std::string& row, UsageReport& report) {
  Result process =
      db.Run("SELECT file, outcome FROM processes WHERE report = $1 ORDER BY seq", {row});
  for (int i = 0; i < process.Rows(); ++i)
    report.processes.push_back(
        {process.Text(i, 0), static_cast<ProcessOutcome>(process.Int(i, 1))});
  Result start = db.Run(
      "SELECT item, source, enabled FROM startups WHERE report = $1 ORDER BY seq", {row});
  for (int i = 0; i < start.Rows(); ++i)
    report.startups.push_back(
        {start.Text(i, 0), start.Text(i, 1),
         start.IsNull(i, 2) ? SwitchState::Unknown : static_cast<SwitchState>(start.Int(i, 2))});
  Result install =
      db.Run("SELECT name, publisher FROM installs WHERE report = $1 ORDER BY seq", {row});
  for (int i = 0; i < install.Rows(); ++i)
    report.installs.push_back({install.Text(i, 0), install.Text(i, 1)});
}

// Row r of a result whose columns from `first` on are id, mem_old, mem_new,
// mem_total, body.
UsageReport ReportOfRow(PgConnection& db, const Result& rows, int r, int first) {
  if (!rows.IsNull(r, first + 4)) return UnpackReport(BytesOf(rows.Text(r, first + 4)));
  UsageReport report;
  report.memOld = rows.Int(r, first + 1);
  report.memNew = rows.Int(r, first + 2);
  report.memTotal = rows.Int(r, first + 3);
  LoadRecords(db, rows.Text(r, first), report);
  return report;
}

// Adds what a batch of reports marks to the crowd tables, set-based: the
// marks go to the server as arrays and two statements apply them. Only
// one fold runs at a time (kFoldLock), so nothing else changes these rows
// meanwhile.
void CountCrowd(PgConnection& db, const CrowdTally& tally) {
  const auto& days = tally.days;
  const auto& lastDays = tally.lastDays;
  std::vector<std::string> kinds, keys, subs, dayList, counted, told, off;
  for (const auto& [where, counts] : days) {
    kinds.push_back(Number(static_cast<int64_t>(std::get<0>(where))));
    keys.emplace_back(std::get<1>(where));
    subs.emplace_back(std::get<2>(where));
    dayList.push_back(Number(std::get<3>(where)));
    counted.push_back(Number(counts.reports));
    told.push_back(Number(counts.told));
    off.push_back(Number(counts.off));
  }
  db.Run("INSERT INTO crowd_days(kind, key, sub, day, reports, told, off)"
         " SELECT * FROM unnest($1::integer[], $2::text[], $3::text[], $4::bigint[],"
         " $5::bigint[], $6::bigint[], $7::bigint[])"
         " ON CONFLICT(kind, key, sub, day) DO UPDATE SET"
         " reports = crowd_days.reports + excluded.reports,"
         " told = crowd_days.told + excluded.told, off = crowd_days.off + excluded.off",
         {TextArray(kinds), TextArray(keys), TextArray(subs), TextArray(dayList),
          TextArray(counted), TextArray(told), TextArray(off)});
  if (lastDays.empty()) return;
  std::vector<std::string> users;
  kinds.clear(), keys.clear(), subs.clear(), dayList.clear();
  for (const auto& [who, day] : lastDays) {
    kinds.push_back(Number(static_cast<int64_t>(std::get<0>(who))));
    keys.emplace_back(std::get<1>(who));
    subs.emplace_back(std::get<2>(who));
    users.emplace_back(std::get<3>(who));
    dayList.push_back(Number(day));
  }
  // A user whose last day moves later counts on the new day instead of the
  // old; an older report (a clock that went back) changes nothing.
  db.Run("WITH seen(kind, key, sub, user_id, day) AS (SELECT * FROM unnest($1::integer[],"
         " $2::text[], $3::text[], $4::text[], $5::bigint[])),"
         " moved AS (SELECT s.*, c.day AS before FROM seen s LEFT JOIN crowd_users c"
         "  ON c.kind = s.kind AND c.key = s.key AND c.sub = s.sub AND c.user_id = s.user_id"
         "  WHERE c.day IS NULL OR c.day < s.day),"
         " kept AS (INSERT INTO crowd_users(kind, key, sub, user_id, day)"
         "  SELECT kind, key, sub, user_id, day FROM moved"
         "  ON CONFLICT(kind, key, sub, user_id) DO UPDATE SET day = excluded.day),"
         " change AS (SELECT kind, key, sub, day, 1 AS users FROM moved"
         "  UNION ALL SELECT kind, key, sub, before, -1 FROM moved WHERE before IS NOT NULL)"
         " INSERT INTO crowd_days(kind, key, sub, day, users)"
         " SELECT kind, key, sub, day, SUM(users) FROM change GROUP BY 1, 2, 3, 4"
         " ON CONFLICT(kind, key, sub, day) DO UPDATE SET users = crowd_days.users + excluded.users",
         {TextArray(kinds), TextArray(keys), TextArray(subs), TextArray(users),
          TextArray(dayList)});
}

// Takes what a user's counted reports added out of the crowd tables (inside
// the open transaction, under the fold's lock): their reports and switch
// states from each day, and the user from the day they counted on. A row
// that no report is left on goes, as it never was. Rows of days that upkeep
// already removed stay removed.
void UncountCrowd(PgConnection& db, const CrowdTally& tally, const std::string& userId) {
  std::vector<std::string> kinds, keys, subs, dayList, counted, told, off;
  for (const auto& [where, counts] : tally.days) {
    kinds.push_back(Number(static_cast<int64_t>(std::get<0>(where))));
    keys.emplace_back(std::get<1>(where));
    subs.emplace_back(std::get<2>(where));
    dayList.push_back(Number(std::get<3>(where)));
    counted.push_back(Number(counts.reports));
    told.push_back(Number(counts.told));
    off.push_back(Number(counts.off));
  }
  const Params days = {TextArray(kinds), TextArray(keys), TextArray(subs), TextArray(dayList),
                       TextArray(counted), TextArray(told), TextArray(off)};
  db.Run("UPDATE crowd_days c SET reports = c.reports - d.reports, told = c.told - d.told,"
         " off = c.off - d.off"
         " FROM unnest($1::integer[], $2::text[], $3::text[], $4::bigint[], $5::bigint[],"
         " $6::bigint[], $7::bigint[]) d(kind, key, sub, day, reports, told, off)"
         " WHERE c.kind = d.kind AND c.key = d.key AND c.sub = d.sub AND c.day = d.day",
         days);
  kinds.clear(), keys.clear(), subs.clear();
  for (const auto& [who, day] : tally.lastDays) {
    kinds.push_back(Number(static_cast<int64_t>(std::get<0>(who))));
    keys.emplace_back(std::get<1>(who));
    subs.emplace_back(std::get<2>(who));
  }
  db.Run("WITH gone AS (DELETE FROM crowd_users c"
         "  USING unnest($1::integer[], $2::text[], $3::text[]) g(kind, key, sub)"
         "  WHERE c.kind = g.kind AND c.key = g.key AND c.sub = g.sub AND c.user_id = $4"
         "  RETURNING c.kind, c.key, c.sub, c.day),"
         " per AS (SELECT kind, key, sub, day, COUNT(*) AS users FROM gone GROUP BY 1, 2, 3, 4)"
         " UPDATE crowd_days c SET users = c.users - per.users FROM per"
         " WHERE c.kind = per.kind AND c.key = per.key AND c.sub = per.sub AND c.day = per.day",
         {TextArray(kinds), TextArray(keys), TextArray(subs), userId});
  db.Run("DELETE FROM crowd_days c"
         " USING unnest($1::integer[], $2::text[], $3::text[], $4::bigint[]) d(kind, key, sub, day)"
         " WHERE c.kind = d.kind AND c.key = d.key AND c.sub = d.sub AND c.day = d.day"
         " AND c.reports = 0",
         {days[0], days[1], days[2], days[3]});
}

void BringSchemaUpToDate(PgConnection& db) {
  Result encoding = db.Run("SHOW server_encoding");
  std::string name = encoding.Rows() ? encoding.Text(0, 0) : "";
  if (name != "UTF8" && name != "SQL_ASCII")
    throw StoreError("the PostgreSQL database must use UTF8, not " + name);

  Transaction transaction(db);
  // Bringing a large database up to date may take minutes, and instances
  // starting beside the one doing it wait for its lock meanwhile.
  db.Exec("SET LOCAL statement_timeout = 0; SET LOCAL lock_timeout = 0");
  db.Exec(kSchemaLock);
  db.Exec("CREATE TABLE IF NOT EXISTS schema_steps(steps integer NOT NULL)");
  Result done = db.Run("SELECT COALESCE(MAX(steps), 0) FROM schema_steps");
  int64_t taken = done.Int(0, 0);
  int64_t known = static_cast<int64_t>(std::size(kMigrations));
  if (taken > known)
    throw StoreError("the database was set up by a newer version of this service");
  for (int64_t step = taken; step < known; ++step) db.Exec(kMigrations[step]);
  if (taken < known) {
    db.Exec("DELETE FROM schema_steps");
    db.Run("INSERT INTO schema_steps(steps) VALUES($1)", {Number(known)});
  }
  transaction.Commit();
}

}  // namespace

PostgresStore::PostgresStore(const std::string& address, const StoreOptions& options)
    : address_(address), poolWait_(options.poolWait),
      commits_([this](const std::vector<PendingReport*>& batch) { CommitBatch(batch); }) {
  writer_ = std::make_unique<PgConnection>(address, kRequestLimits);
  writer_->SetBound(std::chrono::milliseconds(0));
  BringSchemaUpToDate(*writer_);
  writer_->SetBound(std::chrono::milliseconds(kRequestLimits.statementMs + kBoundSlackMs));
  for (size_t i = 0; i < std::max<size_t>(options.connections, 1); ++i)
    readers_.Add(std::make_unique<PgConnection>(address, kRequestLimits));
  pagesAddress_ = StandbyAddress(address);
  if (!pagesAddress_.empty())
    for (size_t i = 0; i < std::max<size_t>(options.connections, 1); ++i)
      pageReaders_.Add(std::make_unique<PgConnection>(pagesAddress_, kRequestLimits));
}

PostgresStore::~PostgresStore() = default;

ConnectionPool<PgConnection>::Lease PostgresStore::Reader() const {
  auto lease = readers_.Take(poolWait_);
  if (!lease) throw StoreBusy("every PostgreSQL connection stayed busy");
  (*lease)->EnsureOpen();
  return std::move(*lease);
}

PostgresStore::PageLease PostgresStore::PageReader() const {
  if (!pagesAddress_.empty()) {
    if (auto lease = pageReaders_.Take(poolWait_)) {
      try {
        (*lease)->EnsureOpen();
        return {std::move(*lease), true};
      } catch (const StoreError&) {
        // No server answers this address: the primary's readers will say
        // whether any answers at all.
      }
    }
  }
  return {Reader(), false};
}

PgConnection& PostgresStore::Background() {
  if (!folder_) folder_ = std::make_unique<PgConnection>(address_, kBackgroundLimits);
  folder_->EnsureOpen();
  return *folder_;
}

std::map<std::string, std::string> PostgresStore::Settings() const {
  auto reader = Reader();
  Result rows = reader->Run("SELECT name, value FROM settings");
  std::map<std::string, std::string> settings;
  for (int i = 0; i < rows.Rows(); ++i) settings[rows.Text(i, 0)] = rows.Text(i, 1);
  return settings;
}

void PostgresStore::ChangeSettings(
    const std::vector<std::pair<std::string, std::string>>& changes) {
  std::lock_guard<std::mutex> lock(writerMutex_);
  writer_->EnsureOpen();
  Transaction transaction(*writer_);
  for (const auto& [name, value] : changes) {
    if (value.empty())
      writer_->Run("DELETE FROM settings WHERE name = $1", {name});
    else
      writer_->Run("INSERT INTO settings(name, value) VALUES($1, $2) "
                   "ON CONFLICT(name) DO UPDATE SET value = excluded.value",
                   {name, value});
  }
  transaction.Commit();
}

void PostgresStore::RecordHold(const std::string& version, int64_t when) {
  std::lock_guard<std::mutex> lock(writerMutex_);
  writer_->EnsureOpen();
  writer_->Run("INSERT INTO holds(received, version) VALUES($1, $2)", {Number(when), version});
}

int64_t PostgresStore::HoldCount() const {
  auto reader = Reader();
  return reader->Run("SELECT COUNT(*) FROM holds").Int(0, 0);
}

void PostgresStore::CommitBatch(const std::vector<PendingReport*>& batch) {
  std::lock_guard<std::mutex> lock(writerMutex_);
  // A report cannot fail alone here (its values are checked text, its id is
  // fresh): any error is the server's or the connection's and fails the
  // whole batch, which the queue then reports to every sender. The one
  // exception is routing: a batch routed to reports_other while upkeep
  // attached the week it belongs to (an instance's first minutes, or any
  // instance's while another makes the week) is refused by the server as a
  // check violation; routed again, it finds its week.
  // A batch is one statement (the reports and their places in the fold
  // queue together), which commits on its own: one round trip to the server
  // instead of three with BEGIN and COMMIT around it.
  static_assert(CommitQueue::kMaxBatch <= kRowsPerStatement);
  for (int attempt = 0;; ++attempt) {
    try {
      writer_->EnsureOpen();
      // When the statement fails the queue marks every report of the batch failed.
      InsertReports(*writer_, batch);
      return;
    } catch (const PgError& error) {
      if (attempt > 0 || error.state != "23514") throw;  // check_violation
    }
  }
}

std::string PostgresStore::AddReport(const UsageReport& report, const ReportOrigin& origin) {
  return commits_.Add(report, origin);
}

namespace {
std::optional<StoredReport> LoadReportFrom(PgConnection& db, const std::string& id);
}  // namespace

std::optional<StoredReport> PostgresStore::LoadReport(const std::string& id) const {
  {
    // A report acknowledged a moment ago may not be on the standby yet.
    auto page = PageReader();
    if (auto found = LoadReportFrom(*page.lease, id); found || !page.standby) return found;
  }
  auto reader = Reader();
  return LoadReportFrom(*reader, id);
}

namespace {

std::optional<StoredReport> LoadReportFrom(PgConnection& db, const std::string& id) {
  // One snapshot for all rows of the report.
  Transaction read(db, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  Result head = db.Run(
      "SELECT received, version, user_id, id, mem_old, mem_new, mem_total, body "
      "FROM reports WHERE pk = $1",
      {id});
  if (head.Rows() == 0) return std::nullopt;
  StoredReport stored;
  stored.id = id;
  stored.origin = {head.Text(0, 1), head.Text(0, 2), head.Int(0, 0)};
  stored.report = ReportOfRow(db, head, 0, 3);
  read.Commit();
  return stored;
}


struct FoldFault {
  std::string row;
  int64_t tries = 0;  // before this one
  std::string reason;
};

// Counts one more failed try of each report inside the open transaction,
// setting aside those that used up their tries.
void NoteFaults(PgConnection& db, const std::vector<FoldFault>& faults) {
  for (const FoldFault& fault : faults) {
    LogFoldFault(fault.tries + 1, fault.reason);
    if (fault.tries + 1 < Store::kFoldTries) {
      db.Run("UPDATE fold_queue SET tries = tries + 1 WHERE report = $1", {fault.row});
      continue;
    }
    db.Run("WITH gone AS (DELETE FROM fold_queue WHERE report = $1 RETURNING report)"
           " INSERT INTO fold_set_aside(report, tries, reason, at)"
           " SELECT report, $2, $3, $4 FROM gone ON CONFLICT (report) DO UPDATE SET"
           " tries = excluded.tries, reason = excluded.reason, at = excluded.at",
           {fault.row, Number(fault.tries + 1), fault.reason,
            Number(static_cast<int64_t>(std::time(nullptr)))});
  }
}

}  // namespace

size_t PostgresStore::Fold(size_t most) {
  std::lock_guard<std::timed_mutex> lock(folderMutex_);
  PgConnection& db = Background();
  std::vector<std::string> rows;
  std::vector<FoldFault> faults;
  try {
    Transaction transaction(db);
    db.Exec(kFoldLock);
    // Taken after the lock, so this snapshot sees what the fold before counted.
    Result waiting = db.Run(
        "SELECT r.received, r.user_id, q.report, r.mem_old, r.mem_new, r.mem_total, r.body,"
        " q.tries FROM fold_queue q JOIN reports r ON r.id = q.report ORDER BY q.report LIMIT $1",
        {Number(static_cast<int64_t>(most))});
    if (waiting.Rows() == 0) return 0;
    CrowdTally tally;
    for (int r = 0; r < waiting.Rows(); ++r) {
      // A report that failed before is folded alone, so that a fault is
      // pinned on the report that has it, not on the batch around it.
      const int64_t tries = waiting.Int(r, 7);
      if (tries > 0 && r > 0) break;
      try {
        UsageReport report = ReportOfRow(db, waiting, r, 2);
        if (foldProbe) foldProbe(report);
        tally.Add(report, waiting.Text(r, 1), waiting.Int(r, 0));
        rows.push_back(waiting.Text(r, 2));
      } catch (const std::exception& error) {
        faults.push_back({waiting.Text(r, 2), tries, error.what()});
      }
      if (tries > 0) break;
    }
    CountCrowd(db, tally);
    db.Run("DELETE FROM fold_queue WHERE report = ANY($1::bigint[])", {TextArray(rows)});
    NoteFaults(db, faults);
    transaction.Commit();
  } catch (const std::exception& error) {
    // The batch could not be written: each of its reports is tried again
    // alone, so that one whose counts cannot be written is found and set
    // aside while the rest go on. (With the server gone this fails too, and
    // the batch is simply read again later.)
    for (const std::string& row : rows) faults.push_back({row, 0, error.what()});
    if (!faults.empty()) {
      Transaction transaction(db);
      db.Exec(kFoldLock);
      NoteFaults(db, faults);
      transaction.Commit();
    }
    throw;
  }
  return rows.size() + faults.size();
}

std::vector<Store::SetAside> PostgresStore::SetAsideReports() const {
  auto reader = Reader();
  Result list = reader->Run(
      "SELECT r.pk, r.received, s.tries, s.reason, s.at FROM fold_set_aside s"
      " JOIN reports r ON r.id = s.report ORDER BY s.report");
  std::vector<SetAside> reports;
  for (int r = 0; r < list.Rows(); ++r)
    reports.push_back({list.Text(r, 0), list.Int(r, 1), list.Int(r, 2), list.Text(r, 3), list.Int(r, 4)});
  return reports;
}

int64_t PostgresStore::Refold() {
  std::lock_guard<std::timed_mutex> lock(folderMutex_);
  PgConnection& db = Background();
  Transaction transaction(db);
  db.Exec(kFoldLock);
  const int64_t count =
      db.Run("WITH back AS (DELETE FROM fold_set_aside RETURNING report),"
             " queued AS (INSERT INTO fold_queue(report) SELECT report FROM back"
             "  ON CONFLICT DO NOTHING)"
             " SELECT COUNT(*) FROM back")
          .Int(0, 0);
  transaction.Commit();
  return count;
}

bool PostgresStore::MayFold() {
  std::lock_guard<std::timed_mutex> lock(folderMutex_);
  // The lock lives as long as the session: when this instance or its
  // connection dies, the server lets go and another instance takes it.
  if (leader_ && PQstatus(leader_->Raw()) == CONNECTION_OK && leads_) {
    try {
      leader_->Exec("SELECT 1");
      return true;
    } catch (const StoreError&) {
      leads_ = false;
    }
  }
  try {
    if (!leader_) leader_ = std::make_unique<PgConnection>(address_, kRequestLimits);
    if (PQstatus(leader_->Raw()) != CONNECTION_OK) leads_ = false;
    leader_->EnsureOpen();
    leads_ = leader_->Run(kFolderLock).Text(0, 0) == "t";
  } catch (const StoreError&) {
    leads_ = false;
  }
  return leads_;
}

Store::Backlog PostgresStore::FoldBacklog() const {
  auto reader = Reader();
  Result count = reader->Run(
      "SELECT COUNT(*), COALESCE(MIN(r.received), 0), (SELECT COUNT(*) FROM fold_set_aside)"
      " FROM fold_queue q JOIN reports r ON r.id = q.report");
  return {count.Int(0, 0), count.Int(0, 1), count.Int(0, 2)};
}

int64_t PostgresStore::ReportCount() const {
  auto reader = Reader();
  return reader->Run("SELECT COUNT(*) FROM reports").Int(0, 0);
}

EntryStats PostgresStore::LoadEntry(const std::string& source, const std::string& name,
                                    int64_t sinceDay, int64_t today, size_t weeks) const {
  auto page = PageReader();
  PgConnection& db = *page.lease;
  Transaction read(db, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  const std::string key = CrowdKeyOf(EntryKey{source, name});
  EntryDays folded(sinceDay, today, weeks);
  const std::string firstDay = Number(today - static_cast<int64_t>(weeks) * 7 + 1);
  Result days = db.Run(kEntryDaysSql, {key, firstDay});
  for (int i = 0; i < days.Rows(); ++i)
    folded.Add(days.Int(i, 0), days.Int(i, 1), days.Int(i, 2), days.Int(i, 3), days.Int(i, 4));
  EntryStats& stats = folded.Stats();
  Result lists = db.Run(kCrowdUsersSql, {Number(static_cast<int64_t>(CrowdKind::StartupLists)),
                                         TextArray({""}), Number(sinceDay)});
  if (lists.Rows() > 0) stats.listUsers = lists.Int(0, 1);
  Result targets = db.Run(kEntryTargetsSql, {key, firstDay});
  for (int i = 0; i < targets.Rows(); ++i)
    stats.targets.push_back({targets.Text(i, 0), targets.Int(i, 1), targets.Int(i, 2)});
  read.Commit();
  return std::move(stats);
}

std::vector<int64_t> PostgresStore::CrowdUsers(CrowdKind kind, const std::vector<std::string>& keys,
                                               int64_t sinceDay) const {
  auto page = PageReader();
  Result rows = page.lease->Run(kCrowdUsersSql, {Number(static_cast<int64_t>(kind)), TextArray(keys),
                                             Number(sinceDay)});
  std::map<std::string, int64_t> found;
  for (int i = 0; i < rows.Rows(); ++i) found[rows.Text(i, 0)] = rows.Int(i, 1);
  std::vector<int64_t> counts;
  counts.reserve(keys.size());
  for (const auto& key : keys) {
    auto at = found.find(key);
    counts.push_back(at == found.end() ? 0 : at->second);
  }
  return counts;
}

FreedStanding PostgresStore::CompareFreed(const std::string& id, int64_t freed,
                                          int64_t since) const {
  auto page = PageReader();
  PgConnection& db = *page.lease;
  Transaction read(db, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  const std::string sinceDay = Number(DayOf(since));
  Result self = db.Run(kReportRowSql, {id});
  StandingSelf me{FreedStep(freed)};
  if (self.Rows() > 0) {
    me.counted = self.Text(0, 2) == "t" && DayOf(self.Int(0, 0)) >= DayOf(since);
    me.knownSender = !self.Text(0, 1).empty();
  }
  Result freedSteps = db.Run(kFreedStepsSql, {sinceDay});
  std::vector<std::pair<int64_t, int64_t>> steps;
  for (int r = 0; r < freedSteps.Rows(); ++r)
    steps.emplace_back(std::stoll(freedSteps.Text(r, 0)), freedSteps.Int(r, 1));
  const int64_t senders = db.Run(kSendersSql, {sinceDay}).Int(0, 0);
  read.Commit();
  return StandingAmong(steps, senders, me);
}

int64_t PostgresStore::ForgetUser(const std::string& userId) {
  if (userId.empty()) throw StoreError("no user id to forget");
  std::unique_lock<std::timed_mutex> lock(folderMutex_, kFoldWait);
  if (!lock) throw StoreBusy("a fold is under way; try again later");
  PgConnection& db = Background();
  Transaction transaction(db);
  // No fold runs meanwhile, and this snapshot sees what the last one counted.
  db.Exec(kFoldLock);
  Result mine = db.Run(
      "SELECT r.received, q.report IS NULL, r.id, r.mem_old, r.mem_new, r.mem_total, r.body"
      " FROM reports r LEFT JOIN fold_queue q ON q.report = r.id WHERE r.user_id = $1",
      {userId});
  // What the counted ones added, by the rules the fold applied: taking it
  // away leaves the counts of a database that never saw them. Those still
  // waiting were never counted and only go.
  CrowdTally counted;
  std::vector<std::string> rows;
  for (int r = 0; r < mine.Rows(); ++r) {
    rows.push_back(mine.Text(r, 2));
    if (mine.Text(r, 1) == "t") counted.Add(ReportOfRow(db, mine, r, 2), userId, mine.Int(r, 0));
  }
  if (rows.empty()) return 0;
  UncountCrowd(db, counted, userId);
  const std::string ids = TextArray(rows);
  db.Run("DELETE FROM fold_queue WHERE report = ANY($1::bigint[])", {ids});
  db.Run("DELETE FROM fold_set_aside WHERE report = ANY($1::bigint[])", {ids});
  for (const char* records : {"processes", "startups", "installs"})
    db.Run((std::string("DELETE FROM ") + records + " WHERE report = ANY($1::bigint[])").c_str(),
           {ids});
  db.Run("DELETE FROM reports WHERE user_id = $1 AND id = ANY($2::bigint[])", {userId, ids});
  transaction.Commit();
  // Deleted rows stay readable in their pages until a vacuum reclaims them.
  // Each its own statement: VACUUM runs outside a transaction block.
  db.Exec("SET statement_timeout = 0");
  for (const char* table : {"reports", "processes", "startups", "installs", "fold_queue",
                            "crowd_users", "crowd_days"})
    db.Exec((std::string("VACUUM ") + table).c_str());
  db.Exec(("SET statement_timeout = " + std::to_string(kBackgroundLimits.statementMs)).c_str());
  return static_cast<int64_t>(rows.size());
}

void PostgresStore::AddWeeks(PgConnection& db, int64_t now) {
  Result have = db.Run(
      "SELECT c.relname FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid"
      " WHERE i.inhparent = 'reports'::regclass");
  std::set<std::string> names;
  for (int i = 0; i < have.Rows(); ++i) names.insert(have.Text(i, 0));
  const int64_t thisWeek = std::max<int64_t>(now, 0) / kSecondsPerWeek;
  for (int64_t week = std::max<int64_t>(thisWeek - 1, 0); week <= thisWeek + 4; ++week) {
    const std::string name = "reports_w" + Number(week);
    if (names.count(name)) continue;
    const std::string from = Number(week * kSecondsPerWeek), to = Number((week + 1) * kSecondsPerWeek);
    // A week that reports_other already holds many reports of (written
    // straight into the table, or a clock set far back) stays there: moving
    // them would hold the table for long, and upkeep removes them by age
    // all the same.
    constexpr int64_t kMostToMove = 10000;
    if (db.Run("SELECT COUNT(*) FROM (SELECT 1 FROM reports_other WHERE received >= $1"
               " AND received < $2 LIMIT $3) rows_of_week",
               {from, to, Number(kMostToMove + 1)})
            .Int(0, 0) > kMostToMove)
      continue;
    // Made apart and then attached, which leaves the reports table open to
    // writers meanwhile; a report that went to reports_other for want of
    // its week moves in with it.
    Transaction transaction(db);
    db.Exec("SET LOCAL lock_timeout = 1000");
    db.Exec(("CREATE TABLE " + name + " (LIKE reports INCLUDING DEFAULTS)").c_str());
    db.Run(("WITH moved AS (DELETE FROM reports_other WHERE received >= $1 AND received < $2"
            " RETURNING id, pk, received, version, user_id, mem_old, mem_new, mem_total, body)"
            " INSERT INTO " + name + " SELECT * FROM moved").c_str(),
           {from, to});
    db.Exec(("ALTER TABLE reports ATTACH PARTITION " + name + " FOR VALUES FROM (" + from +
             ") TO (" + to + ")").c_str());
    transaction.Commit();
  }
}

Store::Upkeep PostgresStore::Maintain(int64_t now, int64_t keepDays) {
  constexpr int64_t kCrowdBatch = 20000, kStrayBatch = 1000;
  std::unique_lock<std::timed_mutex> lock(folderMutex_, kFoldWait);
  if (!lock) return LogUpkeepWaited({});
  PgConnection& db = Background();
  Upkeep upkeep;
  const int64_t keepFrom = DayOf(now) - keepDays + 1;
  // Crowd rows go no later than the reports they came from, so that
  // forgetting a user always finds what to take out of them.
  const int64_t crowdFrom = std::max(CrowdKeepStartDay(now), keepFrom);
  {
    // Users before days, under the fold's lock: a crowd_users row always has
    // its day's row to count in.
    Transaction transaction(db);
    db.Exec(kFoldLock);
    for (const char* table : {"crowd_users", "crowd_days"}) {
      const int64_t room = kCrowdBatch - upkeep.crowdRows;
      if (room <= 0) break;
      upkeep.crowdRows +=
          db.Run((std::string("WITH gone AS (DELETE FROM ") + table +
                  " WHERE ctid = ANY(ARRAY(SELECT ctid FROM " + table +
                  " WHERE day < $1 LIMIT $2)) RETURNING 1) SELECT COUNT(*) FROM gone")
                     .c_str(),
                 {Number(crowdFrom), Number(room)})
              .Int(0, 0);
    }
    transaction.Commit();
    upkeep.more = upkeep.crowdRows >= kCrowdBatch;
  }

  const int64_t keepFromSecond = keepFrom * kSecondsPerDay;
  Result weeks = db.Run(
      "SELECT c.relname FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid"
      " WHERE i.inhparent = 'reports'::regclass AND c.relname LIKE 'reports\\_w%' ORDER BY 1");
  for (int i = 0; i < weeks.Rows(); ++i) {
    const std::string name = weeks.Text(i, 0);
    const int64_t week = std::stoll(name.substr(std::strlen("reports_w")));
    if ((week + 1) * kSecondsPerWeek > keepFromSecond) continue;
    // Dropping takes the reports table for a moment: rather than queue every
    // reader behind a long one, give up and try at the next round.
    Transaction transaction(db);
    db.Exec("SET LOCAL lock_timeout = 1000");
    const std::string of = " USING " + name + " r WHERE report = r.id";
    db.Exec(("DELETE FROM fold_queue" + of).c_str());
    db.Exec(("DELETE FROM fold_set_aside" + of).c_str());
    for (const char* records : {"processes", "startups", "installs"})
      db.Exec((std::string("DELETE FROM ") + records + of).c_str());
    const int64_t count = db.Run(("SELECT COUNT(*) FROM " + name).c_str()).Int(0, 0);
    db.Exec(("DROP TABLE " + name).c_str());
    transaction.Commit();
    upkeep.reports += count;
  }
  upkeep.more |= db.Run("WITH gone AS (DELETE FROM holds WHERE id = ANY(ARRAY(SELECT id FROM"
                        " holds WHERE received < $1 LIMIT $2)) RETURNING 1)"
                        " SELECT COUNT(*) FROM gone",
                        {Number(keepFromSecond), Number(kCrowdBatch)})
                      .Int(0, 0) >= kCrowdBatch;
  {
    // Reports of no week (a clock far off) go row by row.
    Transaction transaction(db);
    Result stray = db.Run(
        "WITH gone AS (DELETE FROM reports_other WHERE ctid = ANY(ARRAY(SELECT ctid FROM"
        " reports_other WHERE received < $1 LIMIT $2)) RETURNING id),"
        " unqueued AS (DELETE FROM fold_queue WHERE report IN (SELECT id FROM gone)),"
        " unset AS (DELETE FROM fold_set_aside WHERE report IN (SELECT id FROM gone))"
        " SELECT COALESCE(array_agg(id), '{}') FROM gone",
        {Number(keepFromSecond), Number(kStrayBatch)});
    const std::string ids = stray.Text(0, 0);
    for (const char* records : {"processes", "startups", "installs"})
      db.Run((std::string("DELETE FROM ") + records + " WHERE report = ANY($1::bigint[])").c_str(),
             {ids});
    transaction.Commit();
    const int64_t gone = ids == "{}" ? 0 : 1 + std::count(ids.begin(), ids.end(), ',');
    upkeep.reports += gone;
    upkeep.more |= gone >= kStrayBatch;
  }
  AddWeeks(db, now);
  return upkeep;
}

std::vector<std::pair<std::string, std::string>> PostgresStore::PagePlans() const {
  auto reader = Reader();
  const std::pair<const char*, Params> queries[] = {
      {kReportRowSql, {"AAAAAAAAAAAAAAAAAAAAAAAA"}},
      {kFreedStepsSql, {"20000"}},
      {kSendersSql, {"20000"}},
      {kCrowdUsersSql, {"1", TextArray({"hkcu/x"}), "0"}},
      {kEntryDaysSql, {"hkcu/x", "0"}},
      {kEntryTargetsSql, {"hkcu/x", "0"}},
  };
  std::vector<std::pair<std::string, std::string>> plans;
  for (const auto& [sql, params] : queries) {
    Result explain = reader->Run((std::string("EXPLAIN ") + sql).c_str(), params);
    std::string plan;
    for (int i = 0; i < explain.Rows(); ++i) plan += (i ? "\n" : "") + explain.Text(i, 0);
    plans.emplace_back(sql, plan);
  }
  return plans;
}

std::string PostgresStore::IntegrityCheck() const {
  // The server keeps its own pages sound; what could go wrong here is rows
  // that lost their report, which the foreign keys forbid. Check anyway.
  auto reader = Reader();
  Result orphans = reader->Run(
      "SELECT (SELECT COUNT(*) FROM processes p WHERE NOT EXISTS"
      "        (SELECT 1 FROM reports r WHERE r.id = p.report))"
      " + (SELECT COUNT(*) FROM startups s WHERE NOT EXISTS"
      "        (SELECT 1 FROM reports r WHERE r.id = s.report))"
      " + (SELECT COUNT(*) FROM installs i WHERE NOT EXISTS"
      "        (SELECT 1 FROM reports r WHERE r.id = i.report))");
  int64_t lost = orphans.Int(0, 0);
  return lost == 0 ? "ok" : std::to_string(lost) + " rows without their report";
}

}  // namespace tidora::server
