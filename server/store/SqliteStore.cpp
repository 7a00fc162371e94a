#include "SqliteStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <optional>
#include <thread>
#include <tuple>

#include "Ids.h"
#include "ReportPacking.h"

namespace tidora::server {

namespace {

struct StatementDeleter {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK)
      throw StoreError(std::string("prepare: ") + sqlite3_errmsg(db));
    statement_.reset(raw);
  }

  Statement& Bind(int index, std::string_view text) {
    Check(sqlite3_bind_text(statement_.get(), index, text.data(),
                            static_cast<int>(text.size()), SQLITE_TRANSIENT));
    return *this;
  }
  Statement& Bind(int index, int64_t value) {
    Check(sqlite3_bind_int64(statement_.get(), index, value));
    return *this;
  }
  Statement& BindBlob(int index, const std::string& bytes) {
    Check(sqlite3_bind_blob(statement_.get(), index, bytes.data(), static_cast<int>(bytes.size()),
                            SQLITE_TRANSIENT));
    return *this;
  }
  std::string Blob(int column) const {
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_.get(), column));
    return bytes ? std::string(bytes, sqlite3_column_bytes(statement_.get(), column))
                 : std::string();
  }
  Statement& BindNull(int index) {
    Check(sqlite3_bind_null(statement_.get(), index));
    return *this;
  }

  // True while there is a row to read.
  bool Step() {
    int rc = sqlite3_step(statement_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw StoreError(std::string("step: ") + sqlite3_errmsg(db_));
  }
  // Runs a statement that returns no rows, ready to run again.
  void Run() {
    Step();
    Reset();
  }
  void Reset() {
    sqlite3_reset(statement_.get());
    sqlite3_clear_bindings(statement_.get());
  }
  int ResultCode() const { return sqlite3_extended_errcode(db_); }

  std::string Text(int column) const {
    const auto* text =
        reinterpret_cast<const char*>(sqlite3_column_text(statement_.get(), column));
    return text ? std::string(text, sqlite3_column_bytes(statement_.get(), column))
                : std::string();
  }
  int64_t Int(int column) const { return sqlite3_column_int64(statement_.get(), column); }
  bool IsNull(int column) const {
    return sqlite3_column_type(statement_.get(), column) == SQLITE_NULL;
  }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) throw StoreError(std::string("bind: ") + sqlite3_errmsg(db_));
  }

  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, StatementDeleter> statement_;
};

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS settings(
  name TEXT PRIMARY KEY,
  value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS holds(
  id INTEGER PRIMARY KEY,
  received INTEGER NOT NULL,
  version TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS reports(
  id INTEGER PRIMARY KEY,
  pk TEXT NOT NULL UNIQUE,
  received INTEGER NOT NULL,
  version TEXT NOT NULL,
  user_id TEXT NOT NULL,
  mem_old INTEGER NOT NULL,
  mem_new INTEGER NOT NULL,
  mem_total INTEGER NOT NULL,
  body BLOB);
-- Reports stored but not yet counted in the crowd tables (tries: folds of
-- it that failed), and those no fold could count, with the last reason.
CREATE TABLE IF NOT EXISTS fold_queue(report INTEGER PRIMARY KEY);
CREATE TABLE IF NOT EXISTS fold_set_aside(
  report INTEGER PRIMARY KEY,
  tries INTEGER NOT NULL,
  reason TEXT NOT NULL,
  at INTEGER NOT NULL);
-- Records of reports stored before a report became one row (body NULL).
CREATE TABLE IF NOT EXISTS processes(
  report INTEGER NOT NULL REFERENCES reports(id),
  seq INTEGER NOT NULL,
  file TEXT NOT NULL,
  outcome INTEGER NOT NULL,
  PRIMARY KEY(report, seq)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS startups(
  report INTEGER NOT NULL REFERENCES reports(id),
  seq INTEGER NOT NULL,
  item TEXT NOT NULL,
  source TEXT NOT NULL,
  enabled INTEGER,
  entry_source TEXT NOT NULL,
  entry_name TEXT NOT NULL,
  PRIMARY KEY(report, seq)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS startups_entry ON startups(entry_source, entry_name);
CREATE INDEX IF NOT EXISTS reports_received ON reports(received);
CREATE TABLE IF NOT EXISTS installs(
  report INTEGER NOT NULL REFERENCES reports(id),
  seq INTEGER NOT NULL,
  name TEXT NOT NULL,
  publisher TEXT NOT NULL,
  PRIMARY KEY(report, seq)) WITHOUT ROWID;
-- What the pages count, folded in from the stored reports so that no page
-- has to read the reports themselves. crowd_users: the last day each known
-- user reported a key. crowd_days: per key and day, the users whose last day
-- it is (so a sum over days counts each user once), and the reports.
-- crowd_users is kept by user first: the fold writes a report's some 170
-- keys of one user at once, which then fall on a few neighbouring pages
-- instead of one page each all over the table.
CREATE TABLE IF NOT EXISTS crowd_users(
  kind INTEGER NOT NULL,
  key TEXT NOT NULL,
  sub TEXT NOT NULL,
  user_id TEXT NOT NULL,
  day INTEGER NOT NULL,
  PRIMARY KEY(user_id, kind, key, sub)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS crowd_days(
  kind INTEGER NOT NULL,
  key TEXT NOT NULL,
  sub TEXT NOT NULL,
  day INTEGER NOT NULL,
  users INTEGER NOT NULL DEFAULT 0,
  reports INTEGER NOT NULL DEFAULT 0,
  told INTEGER NOT NULL DEFAULT 0,
  off INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(kind, key, sub, day)) WITHOUT ROWID;
-- Upkeep removes crowd rows by day, and forgetting finds a user's reports.
CREATE INDEX IF NOT EXISTS crowd_days_day ON crowd_days(day);
CREATE INDEX IF NOT EXISTS crowd_users_day ON crowd_users(day);
CREATE INDEX IF NOT EXISTS reports_user ON reports(user_id);
CREATE INDEX IF NOT EXISTS holds_received ON holds(received);
-- The freed-memory steps of the recent days, for the report page.
CREATE INDEX IF NOT EXISTS crowd_freed ON crowd_days(day, key, reports) WHERE kind = 6;
)sql";

// Files from before a report was one row gain its column, and every report
// is counted again by the one set of rules the fold applies (so also when
// the rules came to count more, as the freed-memory steps).
// crowd_users of files from before it was kept by user first, rebuilt so.
constexpr const char* kUsersByUser =
    "CREATE TABLE crowd_users_by_user(kind INTEGER NOT NULL, key TEXT NOT NULL,"
    " sub TEXT NOT NULL, user_id TEXT NOT NULL, day INTEGER NOT NULL,"
    " PRIMARY KEY(user_id, kind, key, sub)) WITHOUT ROWID;"
    " INSERT INTO crowd_users_by_user SELECT kind, key, sub, user_id, day FROM crowd_users"
    "  ORDER BY user_id, kind, key, sub;"
    " DROP TABLE crowd_users;"
    " ALTER TABLE crowd_users_by_user RENAME TO crowd_users;"
    " CREATE INDEX crowd_users_day ON crowd_users(day);";

constexpr const char* kRecount =
    "DELETE FROM crowd_users; DELETE FROM crowd_days; DELETE FROM fold_queue;"
    " INSERT INTO fold_queue(report) SELECT id FROM reports;";

// The queries behind the pages, named so that their plans can be shown.
constexpr const char* kCrowdUsersSql =
    "SELECT COALESCE(SUM(users), 0) FROM crowd_days"
    " WHERE kind = ?1 AND key = ?2 AND sub = '' AND day >= ?3";
constexpr const char* kEntryDaysSql =
    "SELECT day, users, reports, told, off FROM crowd_days"
    " WHERE kind = 1 AND key = ?1 AND sub = '' AND day >= ?2 ORDER BY day";
constexpr const char* kEntryTargetsSql =
    "SELECT sub, SUM(reports), SUM(users) AS people FROM crowd_days"
    " WHERE kind = 4 AND key = ?1 AND day >= ?2 GROUP BY sub ORDER BY people DESC, sub LIMIT 50";
// The report itself: when it came, from whom, and whether the figures hold it yet.
constexpr const char* kReportRowSql =
    "SELECT r.received, r.user_id, q.report IS NULL FROM reports r"
    " LEFT JOIN fold_queue q ON q.report = r.id WHERE r.pk = ?1";
constexpr const char* kFreedStepsSql =
    "SELECT key, SUM(reports) FROM crowd_days INDEXED BY crowd_freed"
    " WHERE kind = 6 AND day >= ?1 GROUP BY key";
constexpr const char* kSendersSql =
    "SELECT COALESCE(SUM(users), 0) FROM crowd_days"
    " WHERE kind = 5 AND key = '' AND sub = '' AND day >= ?1";

}  // namespace

class SqliteConnection {
 public:
  SqliteConnection(const std::string& path, bool writer) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    db_.reset(raw);  // a failed open still hands back a handle to close
    if (rc != SQLITE_OK)
      throw StoreError("cannot open " + path + ": " +
                       (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
    // Another process on the file (a --forget-user run) holds the write lock
    // for moments only; a request gives up well before the front proxy does.
    sqlite3_busy_timeout(raw, 5000);
    sqlite3_extended_result_codes(raw, 1);
    if (writer) {
      // WAL lets pages be read while a report is written. synchronous=FULL
      // fsyncs the log at every commit, so the reply with the id only leaves
      // after the report is on disk; reports are rare enough to afford it.
      // Switching a new file to WAL asks for its lock without waiting, so
      // instances that open a new file together take turns here.
      for (int attempt = 0;; ++attempt) {
        try {
          Statement mode(raw, "PRAGMA journal_mode=WAL");
          if (!mode.Step() || mode.Text(0) != "wal")
            throw StoreError("cannot switch " + path + " to WAL mode");
          break;
        } catch (const StoreError&) {
          if (attempt >= 50 || (sqlite3_errcode(raw) & 0xff) != SQLITE_BUSY) throw;
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
      }
      Exec("PRAGMA synchronous=FULL");
      Exec("PRAGMA foreign_keys=ON");
      // What is deleted is overwritten, not left in free pages: a forgotten
      // user must not be readable from the file.
      Exec("PRAGMA secure_delete=ON");
    } else {
      Exec("PRAGMA query_only=ON");
    }
  }

  void Exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, &message) != SQLITE_OK) {
      std::string text = message ? message : "unknown error";
      sqlite3_free(message);
      throw StoreError(text);
    }
  }

  sqlite3* Db() const { return db_.get(); }

 private:
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  std::unique_ptr<sqlite3, Closer> db_;
};

namespace {

// Rolls back unless committed, so an exception half-way leaves nothing behind.
class Transaction {
 public:
  explicit Transaction(SqliteConnection& connection) : connection_(connection) {
    connection_.Exec("BEGIN IMMEDIATE");
  }
  ~Transaction() {
    if (!done_) sqlite3_exec(connection_.Db(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void Commit() {
    connection_.Exec("COMMIT");
    done_ = true;
  }

 private:
  SqliteConnection& connection_;
  bool done_ = false;
};

}  // namespace

namespace {

// One read transaction, so that all rows come from the same snapshot.
class ReadSnapshot {
 public:
  explicit ReadSnapshot(sqlite3* db) : db_(db) { Statement(db, "BEGIN").Run(); }
  ~ReadSnapshot() { sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr); }
  ReadSnapshot(const ReadSnapshot&) = delete;
  ReadSnapshot& operator=(const ReadSnapshot&) = delete;

 private:
  sqlite3* db_;
};

}  // namespace

SqliteStore::SqliteStore(const std::string& path, const StoreOptions& options)
    : poolWait_(options.poolWait), commits_([this](const std::vector<PendingReport*>& batch) { CommitBatch(batch); }) {
  writer_ = std::make_unique<SqliteConnection>(path, true);
  writer_->Exec(kSchema);
  {
    Statement version(writer_->Db(), "PRAGMA user_version");
    const int64_t was = version.Step() ? version.Int(0) : 0;
    version.Reset();
    if (was < 5) {
      Transaction transaction(*writer_);
      if (was < 3) {
        bool hasBody = false;
        Statement columns(writer_->Db(), "SELECT name FROM pragma_table_info('reports')");
        while (columns.Step()) hasBody |= columns.Text(0) == "body";
        if (!hasBody) writer_->Exec("ALTER TABLE reports ADD COLUMN body BLOB");
        // The report page no longer sorts the window's reports by freed memory.
        writer_->Exec("DROP INDEX IF EXISTS reports_freed");
        writer_->Exec(kRecount);
      }
      if (was < 4) {
      Statement order(writer_->Db(),
                      "SELECT pk FROM pragma_table_info('crowd_users') WHERE name = 'user_id'");
      if (order.Step() && order.Int(0) != 1) {
        order.Reset();
        writer_->Exec(kUsersByUser);
      }
      }
      Statement tries(writer_->Db(),
                      "SELECT COUNT(*) FROM pragma_table_info('fold_queue') WHERE name = 'tries'");
      const bool hasTries = tries.Step() && tries.Int(0) > 0;
      tries.Reset();
      if (!hasTries)
        writer_->Exec("ALTER TABLE fold_queue ADD COLUMN tries INTEGER NOT NULL DEFAULT 0");
      writer_->Exec("PRAGMA user_version = 5");
      transaction.Commit();
    }
  }
  for (size_t i = 0; i < std::max<size_t>(options.connections, 1); ++i)
    readers_.Add(std::make_unique<SqliteConnection>(path, false));
}

SqliteStore::~SqliteStore() = default;

ConnectionPool<SqliteConnection>::Lease SqliteStore::Reader() const {
  auto lease = readers_.Take(poolWait_);
  if (!lease) throw StoreBusy("every SQLite reader stayed busy");
  return std::move(*lease);
}

std::map<std::string, std::string> SqliteStore::Settings() const {
  auto reader = Reader();
  Statement select(reader->Db(), "SELECT name, value FROM settings");
  std::map<std::string, std::string> settings;
  while (select.Step()) settings[select.Text(0)] = select.Text(1);
  return settings;
}

void SqliteStore::ChangeSettings(const std::vector<std::pair<std::string, std::string>>& changes) {
  std::lock_guard<std::mutex> lock(writerMutex_);
  Transaction transaction(*writer_);
  Statement put(writer_->Db(),
                "INSERT INTO settings(name, value) VALUES(?1, ?2) "
                "ON CONFLICT(name) DO UPDATE SET value = excluded.value");
  Statement remove(writer_->Db(), "DELETE FROM settings WHERE name = ?1");
  for (const auto& [name, value] : changes) {
    if (value.empty()) remove.Bind(1, name).Run();
    else put.Bind(1, name).Bind(2, value).Run();
  }
  transaction.Commit();
}

void SqliteStore::RecordHold(const std::string& version, int64_t when) {
  std::lock_guard<std::mutex> lock(writerMutex_);
  Statement(writer_->Db(), "INSERT INTO holds(received, version) VALUES(?1, ?2)")
      .Bind(1, when)
      .Bind(2, version)
      .Run();
}

int64_t SqliteStore::HoldCount() const {
  auto reader = Reader();
  Statement count(reader->Db(), "SELECT COUNT(*) FROM holds");
  return count.Step() ? count.Int(0) : 0;
}

namespace {

// The last day the crowd tables hold for each known user and key of a
// tally; absent where the user never had the key. Read outside the writer's
// lock: only the fold writes these rows, and folds take turns.
using LastDays = std::unordered_map<CrowdTally::UserKey, int64_t, CrowdTally::KeyHash>;
using UserOrder = std::vector<const std::pair<const CrowdTally::UserKey, int64_t>*>;
using DayOrder = std::vector<const std::pair<const CrowdTally::DayKey, CrowdTally::Counts>*>;
// A tally's users and keys in crowd_users' order, user first.
UserOrder ByUser(const CrowdTally& tally) {
  UserOrder order;
  order.reserve(tally.lastDays.size());
  for (const auto& entry : tally.lastDays) order.push_back(&entry);
  std::sort(order.begin(), order.end(), [](auto* a, auto* b) {
    const auto& [kindA, keyA, subA, userA] = a->first;
    const auto& [kindB, keyB, subB, userB] = b->first;
    return std::tie(userA, kindA, keyA, subA) < std::tie(userB, kindB, keyB, subB);
  });
  return order;
}

LastDays ReadLastDays(sqlite3* db, const UserOrder& users) {
  Statement lastDay(db,
                    "SELECT day FROM crowd_users"
                    " WHERE user_id = ?4 AND kind = ?1 AND key = ?2 AND sub = ?3");
  LastDays before;
  // In key order, so that the lookups walk the index's pages in order.
  for (const auto* entry : users) {
    const auto& [kind, key, sub, user] = entry->first;
    lastDay.Bind(1, static_cast<int64_t>(kind)).Bind(2, key).Bind(3, sub).Bind(4, user);
    if (lastDay.Step()) before.emplace(entry->first, lastDay.Int(0));
    lastDay.Reset();
  }
  return before;
}

// Adds a batch's tally to the crowd tables inside the open transaction;
// `days` and `seen` are its rows in key order (sorted before the writer's
// lock is taken), `before` what ReadLastDays read for the users seen.
void CountCrowd(sqlite3* db, const DayOrder& days, const UserOrder& seen,
                const LastDays& before) {
  Statement count(db,
                  "INSERT INTO crowd_days(kind, key, sub, day, users, reports, told, off)"
                  " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"
                  " ON CONFLICT(kind, key, sub, day) DO UPDATE SET"
                  " users = users + excluded.users, reports = reports + excluded.reports,"
                  " told = told + excluded.told, off = off + excluded.off");
  Statement setDay(db,
                   "INSERT INTO crowd_users(kind, key, sub, user_id, day) VALUES(?1, ?2, ?3, ?4, ?5)"
                   " ON CONFLICT(kind, key, sub, user_id) DO UPDATE SET day = excluded.day");
  std::map<CrowdTally::DayKey, int64_t> users;
  for (const auto* entry : seen) {
    const auto& [who, day] = *entry;
    const auto& [kind, key, sub, user] = who;
    auto had = before.find(who);
    // An older report (a clock that went back) leaves the count as it was.
    if (had != before.end() && had->second >= day) continue;
    setDay.Bind(1, static_cast<int64_t>(kind)).Bind(2, key).Bind(3, sub).Bind(4, user);
    setDay.Bind(5, day).Run();
    ++users[{kind, key, sub, day}];
    if (had != before.end()) --users[{kind, key, sub, had->second}];
  }
  auto add = [&](const CrowdTally::DayKey& where, int64_t people, const CrowdTally::Counts& counts) {
    const auto& [kind, key, sub, day] = where;
    count.Bind(1, static_cast<int64_t>(kind)).Bind(2, key).Bind(3, sub).Bind(4, day);
    count.Bind(5, people).Bind(6, counts.reports).Bind(7, counts.told).Bind(8, counts.off).Run();
  };
  for (const auto* entry : days) {
    const auto& [where, counts] = *entry;
    auto moved = users.find(where);
    add(where, moved == users.end() ? 0 : moved->second, counts);
    if (moved != users.end()) users.erase(moved);
  }
  for (const auto& [where, people] : users) add(where, people, {});
}

// Writes one report inside the open transaction and returns its id.
std::string InsertReport(sqlite3* db, const PendingReport& pending) {
  const UsageReport& report = pending.report;
  const ReportOrigin& origin = pending.origin;
  Statement insert(db,
                   "INSERT INTO reports(pk, received, version, user_id, mem_old, mem_new, "
                   "mem_total, body) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  std::string id;
  // A clash of 144 random bits will not happen, but if it did the unique key
  // would refuse it and a fresh id is drawn.
  for (int attempt = 0;; ++attempt) {
    id = NewReportId();
    insert.Bind(1, id).Bind(2, origin.received).Bind(3, origin.version).Bind(4, origin.userId);
    insert.Bind(5, report.memOld).Bind(6, report.memNew).Bind(7, report.memTotal);
    insert.BindBlob(8, pending.body);
    try {
      insert.Run();
      break;
    } catch (const StoreError&) {
      if (insert.ResultCode() != SQLITE_CONSTRAINT_UNIQUE || attempt >= 3) throw;
      insert.Reset();
    }
  }
  Statement queue(db, "INSERT INTO fold_queue(report) VALUES(?1)");
  queue.Bind(1, sqlite3_last_insert_rowid(db)).Run();
  return id;
}

}  // namespace

void SqliteStore::CommitBatch(const std::vector<PendingReport*>& batch) {
  std::lock_guard<std::mutex> lock(writerMutex_);
  try {
    Transaction transaction(*writer_);
    // A report that fails is undone alone; the others of the batch go on.
    for (PendingReport* pending : batch) {
      writer_->Exec("SAVEPOINT report");
      try {
        pending->id = InsertReport(writer_->Db(), *pending);
        writer_->Exec("RELEASE report");
      } catch (...) {
        pending->error = std::current_exception();
        writer_->Exec("ROLLBACK TO report");
        writer_->Exec("RELEASE report");
      }
    }
    transaction.Commit();
  } catch (...) {
    // Nothing of the batch is on disk: no report of it may be acknowledged.
    for (PendingReport* pending : batch) pending->error = std::current_exception();
  }
}

std::string SqliteStore::AddReport(const UsageReport& report, const ReportOrigin& origin) {
  return commits_.Add(report, origin);
}

namespace {

// Report `row` of a report stored before a report became one row.
void LoadRecords(sqlite3* db, int64_t row, UsageReport& report) {
  Statement process(db, "SELECT file, outcome FROM processes WHERE report = ?1 ORDER BY seq");
  process.Bind(1, row);
  while (process.Step())
    report.processes.push_back({process.Text(0), static_cast<ProcessOutcome>(process.Int(1))});
  Statement start(db,
                  "SELECT item, source, enabled FROM startups WHERE report = ?1 ORDER BY seq");
  start.Bind(1, row);
  while (start.Step())
    report.startups.push_back(
        {start.Text(0), start.Text(1),
         start.IsNull(2) ? SwitchState::Unknown : static_cast<SwitchState>(start.Int(2))});
  Statement install(db, "SELECT name, publisher FROM installs WHERE report = ?1 ORDER BY seq");
  install.Bind(1, row);
  while (install.Step()) report.installs.push_back({install.Text(0), install.Text(1)});
}

// The report of a row read with body in column `column` and the row id in 0.
UsageReport ReportOfRow(sqlite3* db, const Statement& row, int column, int64_t memOld,
                        int64_t memNew, int64_t memTotal) {
  if (!row.IsNull(column)) return UnpackReport(row.Blob(column));
  UsageReport report;
  report.memOld = memOld;
  report.memNew = memNew;
  report.memTotal = memTotal;
  LoadRecords(db, row.Int(0), report);
  return report;
}

}  // namespace

std::optional<StoredReport> SqliteStore::LoadReport(const std::string& id) const {
  auto reader = Reader();
  sqlite3* db = reader->Db();
  ReadSnapshot snapshot(db);

  Statement head(db,
                 "SELECT id, received, version, user_id, mem_old, mem_new, mem_total, body "
                 "FROM reports WHERE pk = ?1");
  head.Bind(1, id);
  if (!head.Step()) return std::nullopt;
  StoredReport stored;
  stored.id = id;
  stored.origin = {head.Text(2), head.Text(3), head.Int(1)};
  stored.report = ReportOfRow(db, head, 7, head.Int(4), head.Int(5), head.Int(6));
  return stored;
}

namespace {

struct FoldFault {
  int64_t row = 0;
  int64_t tries = 0;  // before this one
  std::string reason;
};

// Counts one more failed try of each report inside the open transaction,
// setting aside those that used up their tries.
void NoteFaults(sqlite3* db, const std::vector<FoldFault>& faults) {
  Statement tried(db, "UPDATE fold_queue SET tries = tries + 1 WHERE report = ?1");
  Statement aside(db,
                  "INSERT OR REPLACE INTO fold_set_aside(report, tries, reason, at)"
                  " VALUES(?1, ?2, ?3, ?4)");
  Statement unqueue(db, "DELETE FROM fold_queue WHERE report = ?1");
  for (const FoldFault& fault : faults) {
    LogFoldFault(fault.tries + 1, fault.reason);
    if (fault.tries + 1 < Store::kFoldTries) {
      tried.Bind(1, fault.row).Run();
      continue;
    }
    aside.Bind(1, fault.row).Bind(2, fault.tries + 1).Bind(3, fault.reason);
    aside.Bind(4, static_cast<int64_t>(std::time(nullptr))).Run();
    unqueue.Bind(1, fault.row).Run();
  }
}

}  // namespace

size_t SqliteStore::Fold(size_t most) {
  std::lock_guard<std::timed_mutex> turn(foldMutex_);
  // Read, inflate, tally and look up the users' last days outside the
  // writer's lock, so that reports keep being acknowledged meanwhile; only
  // the writing holds it. Each report is tallied as it is read: a large
  // batch (a back-fill) never holds its reports in memory at once.
  std::vector<int64_t> rows;
  std::vector<FoldFault> faults;
  CrowdTally tally;
  DayOrder days;
  UserOrder users;
  LastDays before;
  {
    auto reader = Reader();
    sqlite3* db = reader->Db();
    ReadSnapshot snapshot(db);
    Statement waiting(db,
                      "SELECT r.id, r.received, r.user_id, r.mem_old, r.mem_new, r.mem_total,"
                      " r.body, q.tries FROM fold_queue q JOIN reports r ON r.id = q.report"
                      " ORDER BY q.report LIMIT ?1");
    waiting.Bind(1, static_cast<int64_t>(most));
    while (waiting.Step()) {
      // A report that failed before is folded alone, so that a fault is
      // pinned on the report that has it, not on the batch around it.
      const int64_t tries = waiting.Int(7);
      if (tries > 0 && !(rows.empty() && faults.empty())) break;
      try {
        UsageReport report =
            ReportOfRow(db, waiting, 6, waiting.Int(3), waiting.Int(4), waiting.Int(5));
        if (foldProbe) foldProbe(report);
        tally.Add(report, waiting.Text(2), waiting.Int(1));
        rows.push_back(waiting.Int(0));
      } catch (const std::exception& error) {
        faults.push_back({waiting.Int(0), tries, error.what()});
      }
      if (tries > 0) break;
    }
    if (rows.empty() && faults.empty()) return 0;
    days = InKeyOrder(tally.days);
    users = ByUser(tally);
    before = ReadLastDays(db, users);
  }
  std::lock_guard<std::mutex> lock(writerMutex_);
  sqlite3* db = writer_->Db();
  try {
    Transaction transaction(*writer_);
    Statement done(db, "DELETE FROM fold_queue WHERE report = ?1");
    for (int64_t row : rows) {
      done.Bind(1, row).Run();
      // Folds take turns, so only a report removed meanwhile (its user
      // forgotten) can be missing; the whole batch is then read again.
      if (sqlite3_changes(db) == 0) return 0;
    }
    CountCrowd(db, days, users, before);
    NoteFaults(db, faults);
    transaction.Commit();
  } catch (const std::exception& error) {
    // The batch could not be written: each of its reports is tried again
    // alone, so that one whose counts cannot be written is found and set
    // aside while the rest go on.
    for (int64_t row : rows) faults.push_back({row, 0, error.what()});
    Transaction transaction(*writer_);
    NoteFaults(db, faults);
    transaction.Commit();
    throw;
  }
  return rows.size() + faults.size();
}

std::vector<Store::SetAside> SqliteStore::SetAsideReports() const {
  auto reader = Reader();
  Statement list(reader->Db(),
                 "SELECT r.pk, r.received, s.tries, s.reason, s.at FROM fold_set_aside s"
                 " JOIN reports r ON r.id = s.report ORDER BY s.report");
  std::vector<SetAside> reports;
  while (list.Step())
    reports.push_back({list.Text(0), list.Int(1), list.Int(2), list.Text(3), list.Int(4)});
  return reports;
}

int64_t SqliteStore::Refold() {
  std::lock_guard<std::timed_mutex> turn(foldMutex_);
  std::lock_guard<std::mutex> lock(writerMutex_);
  Transaction transaction(*writer_);
  writer_->Exec("INSERT OR IGNORE INTO fold_queue(report) SELECT report FROM fold_set_aside");
  Statement gone(writer_->Db(), "DELETE FROM fold_set_aside");
  gone.Run();
  const int64_t count = sqlite3_changes(writer_->Db());
  transaction.Commit();
  return count;
}

bool SqliteStore::MayFold() { return true; }

Store::Backlog SqliteStore::FoldBacklog() const {
  auto reader = Reader();
  Statement count(reader->Db(),
                  "SELECT COUNT(*), COALESCE(MIN(r.received), 0),"
                  " (SELECT COUNT(*) FROM fold_set_aside) FROM fold_queue q"
                  " JOIN reports r ON r.id = q.report");
  Backlog backlog;
  if (count.Step()) backlog = {count.Int(0), count.Int(1), count.Int(2)};
  return backlog;
}

int64_t SqliteStore::ReportCount() const {
  auto reader = Reader();
  Statement count(reader->Db(), "SELECT COUNT(*) FROM reports");
  return count.Step() ? count.Int(0) : 0;
}

EntryStats SqliteStore::LoadEntry(const std::string& source, const std::string& name,
                            int64_t sinceDay, int64_t today, size_t weeks) const {
  auto reader = Reader();
  sqlite3* db = reader->Db();
  ReadSnapshot snapshot(db);

  const std::string key = CrowdKeyOf(EntryKey{source, name});
  EntryDays folded(sinceDay, today, weeks);
  const int64_t firstDay = today - static_cast<int64_t>(weeks) * 7 + 1;
  Statement days(db, kEntryDaysSql);
  days.Bind(1, key).Bind(2, firstDay);
  while (days.Step()) folded.Add(days.Int(0), days.Int(1), days.Int(2), days.Int(3), days.Int(4));
  EntryStats& stats = folded.Stats();
  Statement lists(db, kCrowdUsersSql);
  lists.Bind(1, static_cast<int64_t>(CrowdKind::StartupLists)).Bind(2, std::string()).Bind(3, sinceDay);
  if (lists.Step()) stats.listUsers = lists.Int(0);

  Statement targets(db, kEntryTargetsSql);
  targets.Bind(1, key).Bind(2, firstDay);
  while (targets.Step()) stats.targets.push_back({targets.Text(0), targets.Int(1), targets.Int(2)});
  return std::move(stats);
}

std::vector<int64_t> SqliteStore::CrowdUsers(CrowdKind kind, const std::vector<std::string>& keys,
                                       int64_t sinceDay) const {
  auto reader = Reader();
  sqlite3* db = reader->Db();
  ReadSnapshot snapshot(db);
  Statement users(db, kCrowdUsersSql);
  std::vector<int64_t> counts;
  counts.reserve(keys.size());
  for (const auto& key : keys) {
    users.Bind(1, static_cast<int64_t>(kind)).Bind(2, key).Bind(3, sinceDay);
    counts.push_back(users.Step() ? users.Int(0) : 0);
    users.Reset();
  }
  return counts;
}

FreedStanding SqliteStore::CompareFreed(const std::string& id, int64_t freed, int64_t since) const {
  auto reader = Reader();
  sqlite3* db = reader->Db();
  ReadSnapshot snapshot(db);
  const int64_t sinceDay = DayOf(since);
  StandingSelf me{FreedStep(freed)};
  Statement self(db, kReportRowSql);
  self.Bind(1, id);
  if (self.Step()) {
    me.counted = self.Int(2) != 0 && DayOf(self.Int(0)) >= sinceDay;
    me.knownSender = !self.Text(1).empty();
  }
  std::vector<std::pair<int64_t, int64_t>> steps;
  Statement freedSteps(db, kFreedStepsSql);
  freedSteps.Bind(1, sinceDay);
  while (freedSteps.Step()) steps.emplace_back(std::stoll(freedSteps.Text(0)), freedSteps.Int(1));
  Statement senders(db, kSendersSql);
  senders.Bind(1, sinceDay);
  return StandingAmong(steps, senders.Step() ? senders.Int(0) : 0, me);
}

namespace {

// Removes the reports of these rows and everything that hangs on them,
// inside the open transaction: records of older versions first (their
// foreign keys), then the place in the fold queue, then the row.
void RemoveReports(sqlite3* db, const std::vector<int64_t>& rows) {
  Statement processes(db, "DELETE FROM processes WHERE report = ?1");
  Statement startups(db, "DELETE FROM startups WHERE report = ?1");
  Statement installs(db, "DELETE FROM installs WHERE report = ?1");
  Statement queued(db, "DELETE FROM fold_queue WHERE report = ?1");
  Statement aside(db, "DELETE FROM fold_set_aside WHERE report = ?1");
  Statement report(db, "DELETE FROM reports WHERE id = ?1");
  for (int64_t row : rows)
    for (Statement* each : {&processes, &startups, &installs, &queued, &aside, &report})
      each->Bind(1, row).Run();
}

// Takes what a user's counted reports added out of the crowd tables (inside
// the open transaction): their reports and switch states from each day, and
// the user from the day they counted on. A row that no report is left on
// goes, as it never was. Rows of days upkeep already removed stay removed.
void UncountCrowd(sqlite3* db, const CrowdTally& tally) {
  Statement days(db,
                 "UPDATE crowd_days SET reports = reports - ?5, told = told - ?6, off = off - ?7"
                 " WHERE kind = ?1 AND key = ?2 AND sub = ?3 AND day = ?4");
  Statement user(db,
                 "DELETE FROM crowd_users WHERE kind = ?1 AND key = ?2 AND sub = ?3"
                 " AND user_id = ?4 RETURNING day");
  Statement uncount(db,
                    "UPDATE crowd_days SET users = users - 1"
                    " WHERE kind = ?1 AND key = ?2 AND sub = ?3 AND day = ?4");
  Statement empty(db,
                  "DELETE FROM crowd_days WHERE kind = ?1 AND key = ?2 AND sub = ?3 AND day = ?4"
                  " AND reports = 0");
  for (const auto& [where, counts] : tally.days) {
    const auto& [kind, key, sub, day] = where;
    days.Bind(1, static_cast<int64_t>(kind)).Bind(2, key).Bind(3, sub).Bind(4, day);
    days.Bind(5, counts.reports).Bind(6, counts.told).Bind(7, counts.off).Run();
  }
  for (const auto& [who, lastDay] : tally.lastDays) {
    const auto& [kind, key, sub, userId] = who;
    user.Bind(1, static_cast<int64_t>(kind)).Bind(2, key).Bind(3, sub).Bind(4, userId);
    std::optional<int64_t> counted;
    while (user.Step()) counted = user.Int(0);
    user.Reset();
    if (!counted) continue;
    uncount.Bind(1, static_cast<int64_t>(kind)).Bind(2, key).Bind(3, sub).Bind(4, *counted).Run();
  }
  for (const auto& [where, counts] : tally.days) {
    const auto& [kind, key, sub, day] = where;
    empty.Bind(1, static_cast<int64_t>(kind)).Bind(2, key).Bind(3, sub).Bind(4, day).Run();
  }
}

}  // namespace

int64_t SqliteStore::ForgetUser(const std::string& userId) {
  if (userId.empty()) throw StoreError("no user id to forget");
  // This instance's fold waits its turn, and the immediate transaction keeps
  // any other process on the file out until the user is gone (a fold there
  // that read the user's waiting reports finds them gone and reads again).
  std::unique_lock<std::timed_mutex> turn(foldMutex_, kFoldWait);
  if (!turn) throw StoreBusy("a fold is under way; try again later");
  std::lock_guard<std::mutex> lock(writerMutex_);
  sqlite3* db = writer_->Db();
  Transaction transaction(*writer_);
  Statement mine(db,
                 "SELECT r.id, r.received, q.report IS NULL, r.mem_old, r.mem_new, r.mem_total,"
                 " r.body FROM reports r LEFT JOIN fold_queue q ON q.report = r.id"
                 " WHERE r.user_id = ?1");
  mine.Bind(1, userId);
  // The counted ones are taken out by the rules the fold applied; those
  // still waiting were never counted and only go.
  CrowdTally counted;
  std::vector<int64_t> rows;
  while (mine.Step()) {
    rows.push_back(mine.Int(0));
    if (mine.Int(2))
      counted.Add(ReportOfRow(db, mine, 6, mine.Int(3), mine.Int(4), mine.Int(5)), userId,
                  mine.Int(1));
  }
  mine.Reset();
  if (rows.empty()) return 0;
  UncountCrowd(db, counted);
  RemoveReports(db, rows);
  transaction.Commit();
  // The log still holds the pages as they were before: copy them home and
  // empty it (waiting for readers up to the busy timeout).
  writer_->Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  return static_cast<int64_t>(rows.size());
}

Store::Upkeep SqliteStore::Maintain(int64_t now, int64_t keepDays) {
  // Small batches, each its own transaction: reports wait for the writer at
  // most one batch long.
  constexpr int64_t kCrowdBatch = 5000, kReportBatch = 200;
  const int64_t keepFrom = DayOf(now) - keepDays + 1;
  // Crowd rows go no later than the reports they came from, so that
  // forgetting a user always finds what to take out of them.
  const int64_t crowdFrom = std::max(CrowdKeepStartDay(now), keepFrom);
  Upkeep upkeep;
  std::unique_lock<std::timed_mutex> turn(foldMutex_, kFoldWait);
  if (!turn) return LogUpkeepWaited(upkeep);
  std::lock_guard<std::mutex> lock(writerMutex_);
  sqlite3* db = writer_->Db();
  {
    // Users before days: a crowd_users row always has its day's row.
    Transaction transaction(*writer_);
    Statement users(db,
                    "DELETE FROM crowd_users WHERE (kind, key, sub, user_id) IN"
                    " (SELECT kind, key, sub, user_id FROM crowd_users WHERE day < ?1 LIMIT ?2)");
    users.Bind(1, crowdFrom).Bind(2, kCrowdBatch).Run();
    upkeep.crowdRows = sqlite3_changes(db);
    if (upkeep.crowdRows < kCrowdBatch) {
      Statement days(db,
                     "DELETE FROM crowd_days WHERE (kind, key, sub, day) IN"
                     " (SELECT kind, key, sub, day FROM crowd_days WHERE day < ?1 LIMIT ?2)");
      days.Bind(1, crowdFrom).Bind(2, kCrowdBatch - upkeep.crowdRows).Run();
      upkeep.crowdRows += sqlite3_changes(db);
    }
    transaction.Commit();
  }
  {
    Transaction transaction(*writer_);
    Statement old(db, "SELECT id FROM reports WHERE received < ?1 ORDER BY received LIMIT ?2");
    old.Bind(1, keepFrom * kSecondsPerDay).Bind(2, kReportBatch);
    std::vector<int64_t> rows;
    while (old.Step()) rows.push_back(old.Int(0));
    old.Reset();
    RemoveReports(db, rows);
    // Holds are kept as long as reports.
    Statement holds(db,
                    "DELETE FROM holds WHERE id IN"
                    " (SELECT id FROM holds WHERE received < ?1 LIMIT ?2)");
    holds.Bind(1, keepFrom * kSecondsPerDay).Bind(2, kCrowdBatch).Run();
    upkeep.more = sqlite3_changes(db) >= kCrowdBatch;
    transaction.Commit();
    upkeep.reports = static_cast<int64_t>(rows.size());
  }
  upkeep.more |= upkeep.crowdRows >= kCrowdBatch || upkeep.reports >= kReportBatch;
  return upkeep;
}

std::vector<std::pair<std::string, std::string>> SqliteStore::PagePlans() const {
  auto reader = Reader();
  std::vector<std::pair<std::string, std::string>> plans;
  for (const char* sql : {kReportRowSql, kFreedStepsSql, kSendersSql, kCrowdUsersSql,
                          kEntryDaysSql, kEntryTargetsSql}) {
    Statement explain(reader->Db(), (std::string("EXPLAIN QUERY PLAN ") + sql).c_str());
    std::string plan;
    while (explain.Step()) plan += (plan.empty() ? "" : "\n") + explain.Text(3);
    plans.emplace_back(sql, plan);
  }
  return plans;
}

std::string SqliteStore::IntegrityCheck() const {
  auto reader = Reader();
  Statement check(reader->Db(), "PRAGMA integrity_check");
  return check.Step() ? check.Text(0) : std::string("no answer");
}

}  // namespace tidora::server
