#pragma once
// What the database itself takes for the service's data, without the
// service: the reports written straight into the store's own tables (the
// report row with its packed body and its fold-queue row) in batches, one
// durable commit per batch, from one connection. The reports are made and
// packed before the clock starts.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Report.h"

namespace tidora::server::test {

// One report row as the store writes it: the body packed, the columns the
// pages filter on beside it.
struct StraightRow {
  std::string pk, user, body;
  int64_t received, memOld, memNew, memTotal;
};
StraightRow StraightRowOf(const UsageReport& report, const std::string& userId,
                          int64_t received);

// Writes rows 0 .. count-1 straight into the store at `location` (its schema
// made first), `batch` rows to a durable commit; each row waits to be folded.
// rowAt's answer need only live until the next call.
using RowSource = std::function<const StraightRow&(size_t)>;
void WriteStraight(const std::string& location, size_t count, const RowSource& rowAt,
                   size_t batch = 100);

// Reports per second; `location` is an empty store (StorePlace).
double DirectWriteRate(const std::string& location, const std::vector<UsageReport>& reports,
                       const std::vector<std::string>& userIds, size_t batch = 100);

}  // namespace tidora::server::test
