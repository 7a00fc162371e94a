#pragma once
// Group commit: reports that arrive while one commit is on its way to disk
// wait and are then committed together in the next transaction, one flush
// for the lot. The back end supplies the transaction; this unit only decides
// who commits what and hands each caller its own outcome.
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Report.h"

namespace tidora::server {

// What came with a report besides its body.
struct ReportOrigin {
  std::string version;  // User-Version, "" when absent or malformed
  std::string userId;   // User-Union, "" when absent or malformed
  int64_t received = 0; // seconds since 1970 (UTC)
};

// One report waiting for its commit. The back end sets id, or error for a
// report it could not write; an error for the whole batch is set on each.
struct PendingReport {
  const UsageReport& report;
  const ReportOrigin& origin;
  std::string body;  // the report packed for storing (ReportPacking.h)
  std::string id;
  std::exception_ptr error;
  bool done = false;
  // Each waiter sleeps on its own: waking every handler thread for each
  // commit, when only the batch's members and the next committer have
  // anything to do, cost more than the commit on a busy machine.
  std::condition_variable wake;
};

// The group commits so far, for the instance's figures.
struct CommitFigures {
  static constexpr double kSecondBounds[] = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                             0.1,   0.25,   0.5,   1,    2.5,   5};
  static constexpr size_t kSizeBuckets = 9;  // at most 1, 2, 4, ... 256 reports
  uint64_t commits = 0;
  uint64_t reports = 0;
  uint64_t sizes[kSizeBuckets] = {};  // batches per bucket, not cumulative
  double seconds = 0;                 // summed over commits
  uint64_t times[sizeof kSecondBounds / sizeof kSecondBounds[0]] = {};  // not cumulative
};

class CommitQueue {
 public:
  // Writes and commits the batch (at most kMaxBatch reports). It must leave
  // every report either with an id and durable, or with an error.
  using CommitBatch = std::function<void(const std::vector<PendingReport*>&)>;
  static constexpr size_t kMaxBatch = 256;

  explicit CommitQueue(CommitBatch commit) : commit_(std::move(commit)) {}

  // Returns the report's id once its batch has committed; rethrows its error.
  std::string Add(const UsageReport& report, const ReportOrigin& origin);

  CommitFigures Figures() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return figures_;
  }

 private:
  CommitBatch commit_;
  mutable std::mutex mutex_;
  std::vector<PendingReport*> queue_;
  bool committing_ = false;
  CommitFigures figures_;
};

}  // namespace tidora::server
