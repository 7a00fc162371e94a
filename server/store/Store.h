#pragma once
// The service's storage, one interface over two back ends: an SQLite file
// (SqliteStore, the embedded default) and a PostgreSQL server (PostgresStore,
// for several instances on one database). Whichever is used, a report's id is
// handed out only after the transaction that wrote it has committed, and an
// instance keeps nothing in memory that another instance would answer
// differently: every call reads the database. A report is written as one
// row (its checked text deflated beside the columns pages filter on) and a
// mark that it waits to be counted; no row that another report writes is
// touched then. The crowd figures are counted later, off the request path,
// by Fold.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "CommitQueue.h"
#include "CrowdRules.h"
#include "Report.h"

namespace tidora::server {

struct StoreError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Every connection for reading stayed busy for the whole of the wait: the
// store is overloaded, not broken, and the request may be tried again
// (the web part answers 503).
struct StoreBusy : StoreError {
  using StoreError::StoreError;
};

// The database did not answer in time and the write was cancelled: it may
// have been done all the same (a commit already on the primary, waiting for
// its standby), so it is neither stored nor failed. The web part answers 503
// and counts nothing; a report that was stored after all is counted once.
struct StoreUnknown : StoreError {
  using StoreError::StoreError;
};

// How a store may use its database.
struct StoreOptions {
  size_t connections = 4;  // for reading at once
  // How long a request waits for one of them before StoreBusy. With the
  // statement timeout it stays below the front proxy's 10 s.
  std::chrono::milliseconds poolWait{2000};
};

struct StoredReport {
  std::string id;
  ReportOrigin origin;
  UsageReport report;
};


struct TargetSeen {
  std::string item;
  int64_t reports = 0;
  int64_t users = 0;  // distinct senders (known ids only)
};

// What the service knows of one startup entry across all reports.
struct EntryStats {
  int64_t reports = 0;      // reports that list the entry
  int64_t users = 0;        // distinct senders among them (known ids only)
  int64_t recentUsers = 0;  // of those, senders since the day asked for
  int64_t listUsers = 0;    // senders of any startup list since that day
  int64_t switchKnown = 0;  // reports that tell the entry's switch state
  int64_t switchedOff = 0;  // of those, reports where it was switched off
  int64_t fromDay = 0;       // the figures count reports of this day and later
  int64_t firstDay = 0;
  int64_t lastDay = 0;
  std::vector<int64_t> weekly;      // reports per 7 days, oldest first, ending today
  std::vector<TargetSeen> targets;  // most users first
};

// Builds an entry's figures from its per-day counts, fed in day order, of
// the `weeks` weeks that end on day `today` (older crowd rows are not kept);
// both back ends read the same rows.
class EntryDays {
 public:
  EntryDays(int64_t sinceDay, int64_t today, size_t weeks);
  void Add(int64_t day, int64_t users, int64_t reports, int64_t told, int64_t off);
  EntryStats& Stats() { return stats_; }

 private:
  EntryStats stats_;
  int64_t sinceDay_, today_, firstWeekDay_;
};


class Store {
 public:
  virtual ~Store() = default;

  // Settings: name -> JSON text of the value.
  virtual std::map<std::string, std::string> Settings() const = 0;
  // Sets each (name, JSON text) in order, an empty text removing the
  // setting, all in one transaction.
  virtual void ChangeSettings(const std::vector<std::pair<std::string, std::string>>& changes) = 0;

  virtual void RecordHold(const std::string& version, int64_t when) = 0;
  virtual int64_t HoldCount() const = 0;

  // Stores the report under a fresh id and returns the id once the write has
  // committed. Throws StoreError on failure (nothing is stored then).
  // Reports that arrive while another commit is under way are committed
  // together in the next transaction.
  virtual std::string AddReport(const UsageReport& report, const ReportOrigin& origin) = 0;
  virtual std::optional<StoredReport> LoadReport(const std::string& id) const = 0;
  virtual int64_t ReportCount() const = 0;

  // source and name as on the entry pages (lower-cased); recent figures since
  // sinceDay, `weeks` weeks of reports ending on day `today`.
  virtual EntryStats LoadEntry(const std::string& source, const std::string& name,
                               int64_t sinceDay, int64_t today, size_t weeks) const = 0;

  // Distinct users having each key since sinceDay (same order as keys).
  virtual std::vector<int64_t> CrowdUsers(CrowdKind kind, const std::vector<std::string>& keys,
                                          int64_t sinceDay) const = 0;
  // How the freed memory of report `id` compares with the other reports
  // received at or after `since` (seconds).
  virtual FreedStanding CompareFreed(const std::string& id, int64_t freed,
                                     int64_t since) const = 0;

  // Counts up to `most` stored reports that the crowd figures do not hold yet
  // and returns how many it counted. Each report is counted exactly once:
  // the counts and the removal from the waiting reports commit together,
  // and folds by any instance take turns. Reports are acknowledged before
  // they are counted, so the figures trail the reports by a few seconds.
  virtual size_t Fold(size_t most = 2000) = 0;
  // The batch the background folder takes: what keeps the back end's other
  // writers waiting no longer than a commit or two.
  virtual size_t FoldBatch() const { return 2000; }
  // Whether this instance is the one that folds in the background: always
  // for SQLite; on PostgreSQL the instance holding the folder's lock, which
  // another takes within one try after the holder's connection ends.
  virtual bool MayFold() = 0;
  struct Backlog {
    int64_t reports = 0;         // stored but not counted yet
    int64_t oldestReceived = 0;  // seconds since 1970 of the oldest of them
    int64_t setAside = 0;        // reports no fold could count (SetAsideReports)
  };
  virtual Backlog FoldBacklog() const = 0;

  // A report whose fold fails (it does not read back, or a fault not yet
  // found) is tried again alone, kFoldTries times in all, and then set aside
  // with the reason, so that the reports after it are counted. The operator
  // lists those and, after a fix, puts them back in the fold's queue.
  static constexpr int kFoldTries = 3;
  struct SetAside {
    std::string id;
    int64_t received = 0;
    int64_t tries = 0;
    std::string reason;
    int64_t at = 0;  // seconds since 1970 when it was set aside
  };
  virtual std::vector<SetAside> SetAsideReports() const { return {}; }
  // Puts every set-aside report back in the fold's queue, its tries
  // forgotten; returns how many.
  virtual int64_t Refold() { return 0; }
  // A test's way into the fold: called with each report a fold counts, and
  // what it throws fails that report's fold (or it may wait, as a fold that
  // hangs would). Set before folding starts.
  std::function<void(const UsageReport&)> foldProbe;

  // Upkeep and forgetting wait at most this long for a fold under way on
  // this instance, then give up for now (upkeep tries again at its next
  // round; forgetting says StoreBusy).
  static constexpr std::chrono::seconds kFoldWait{5};

  // The group commits of reports so far, for the instance's figures.
  virtual CommitFigures Commits() const { return {}; }

  // Removes every report of user `userId` and takes them out of the crowd
  // figures, which then hold exactly what they would hold had those reports
  // never arrived, also for reports still waiting to be counted. Folds wait
  // meanwhile. Returns how many reports went; throws StoreError for "", and
  // StoreBusy when a fold under way on this instance takes past kFoldWait.
  virtual int64_t ForgetUser(const std::string& userId) = 0;

  // One round of upkeep for the day of `now`: removes reports (and holds)
  // received before the `keepDays` days that end on that day, and crowd rows of days
  // before any page shows (CrowdKeepStartDay). Bounded work per call, so
  // that requests go on beside it; `more` asks for another call soon. On
  // PostgreSQL reports go a week at a time (a week's partition is dropped
  // once all of it is that old) and the weeks ahead get their partitions.
  struct Upkeep {
    int64_t reports = 0;    // reports removed
    int64_t crowdRows = 0;  // crowd rows removed
    bool more = false;
  };
  virtual Upkeep Maintain(int64_t now, int64_t keepDays) = 0;

  // How the requests' reading connections were shared so far: leases, how
  // many found all out and waited, how many gave up (StoreBusy), and the
  // seconds spent waiting.
  struct PoolWaits {
    int64_t takes = 0, waits = 0, timeouts = 0;
    double waitSeconds = 0;
  };
  virtual PoolWaits ReaderWaits() const = 0;

  // The back end's plan for each query the pages run, as (query, plan) pairs.
  virtual std::vector<std::pair<std::string, std::string>> PagePlans() const = 0;

  // The back end's own consistency check; "ok" when the data is sound.
  virtual std::string IntegrityCheck() const = 0;
};

// For the back ends: the log line of a report's failed fold (never its id
// or its user's), and of upkeep that gave up waiting on a fold; returns
// `upkeep` with another round asked for.
void LogFoldFault(int64_t tries, const std::string& reason);
Store::Upkeep LogUpkeepWaited(Store::Upkeep upkeep);

// True for a libpq connection address ("postgresql://..." or
// "postgres://..."); anything else names an SQLite file.
bool IsPostgresAddress(const std::string& location);

// Reports are kept this many days unless the operator says otherwise: longer
// than the 12 weeks the entry pages show.
constexpr int64_t kDefaultKeepDays = 120;

// Opens the store `location` names, creating or bringing its schema up to
// date. Throws StoreError when it cannot be used.
std::unique_ptr<Store> OpenStore(const std::string& location, const StoreOptions& options);
std::unique_ptr<Store> OpenStore(const std::string& location, size_t connections = 4);

// Applies a settings file (a JSON object of settings; a null member clears
// one) and then NAME=VALUE assignments, in that order, in one transaction.
// Everything is checked before anything is written, so a mistake leaves the
// settings as they were.
bool ApplySettings(Store& store, const std::string& fileText,
                   const std::vector<std::string>& assignments, std::string& error);

}  // namespace tidora::server
