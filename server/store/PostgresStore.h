#pragma once
// The store on a PostgreSQL server, over libpq, for any number of service
// instances on one database. The schema is created or brought up to date at
// start under an advisory lock, so instances may start together. Reports go
// in through group commit on one writing connection per instance; each id is
// handed out only after its transaction committed (synchronous_commit as the
// server is set: on by default, which waits for the WAL flush). Nothing is
// cached: settings and figures are read from the database on every call.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ConnectionPool.h"
#include "Store.h"

namespace tidora::server {

class PgConnection;

class PostgresStore : public Store {
 public:
  // `address` is a libpq connection string or URI. Throws StoreError when
  // the server cannot be reached or the database cannot hold the schema.
  PostgresStore(const std::string& address, const StoreOptions& options);
  ~PostgresStore() override;
  PostgresStore(const PostgresStore&) = delete;
  PostgresStore& operator=(const PostgresStore&) = delete;

  std::map<std::string, std::string> Settings() const override;
  void ChangeSettings(const std::vector<std::pair<std::string, std::string>>& changes) override;
  void RecordHold(const std::string& version, int64_t when) override;
  int64_t HoldCount() const override;
  std::string AddReport(const UsageReport& report, const ReportOrigin& origin) override;
  std::optional<StoredReport> LoadReport(const std::string& id) const override;
  int64_t ReportCount() const override;
  EntryStats LoadEntry(const std::string& source, const std::string& name, int64_t sinceDay,
                       int64_t today, size_t weeks) const override;
  std::vector<int64_t> CrowdUsers(CrowdKind kind, const std::vector<std::string>& keys,
                                  int64_t sinceDay) const override;
  FreedStanding CompareFreed(const std::string& id, int64_t freed, int64_t since) const override;
  size_t Fold(size_t most) override;
  bool MayFold() override;
  Backlog FoldBacklog() const override;
  std::vector<SetAside> SetAsideReports() const override;
  int64_t Refold() override;
  CommitFigures Commits() const override { return commits_.Figures(); }
  int64_t ForgetUser(const std::string& userId) override;
  Upkeep Maintain(int64_t now, int64_t keepDays) override;
  PoolWaits ReaderWaits() const override {
    auto counts = readers_.Counts();
    return {counts.takes, counts.waits, counts.timeouts, counts.waitSeconds};
  }
  std::vector<std::pair<std::string, std::string>> PagePlans() const override;
  std::string IntegrityCheck() const override;

 private:
  // A reader, opened again first if the server dropped it; StoreBusy when
  // none comes free within the pool's wait.
  ConnectionPool<PgConnection>::Lease Reader() const;
  // A reader for a page: on a standby when the address offers them and one
  // answers, else Reader().
  struct PageLease {
    ConnectionPool<PgConnection>::Lease lease;
    bool standby;
  };
  PageLease PageReader() const;
  // The connection for folding, forgetting and upkeep (folderMutex_ held).
  PgConnection& Background();
  // Makes the week partitions from the week before `now` to a few weeks
  // ahead that do not exist yet.
  void AddWeeks(PgConnection& db, int64_t now);

  void CommitBatch(const std::vector<PendingReport*>& batch);

  std::string address_;
  std::chrono::milliseconds poolWait_;
  // The background work's own connection, and the session that holds the
  // folder's lock.
  std::timed_mutex folderMutex_;
  std::unique_ptr<PgConnection> folder_, leader_;
  bool leads_ = false;
  mutable std::unique_ptr<PgConnection> writer_;
  mutable std::mutex writerMutex_;
  mutable ConnectionPool<PgConnection> readers_;
  // Pages' readers on standbys; empty for a single server.
  std::string pagesAddress_;
  mutable ConnectionPool<PgConnection> pageReaders_;
  CommitQueue commits_;
};

}  // namespace tidora::server
