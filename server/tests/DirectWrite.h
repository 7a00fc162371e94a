#pragma once
// What the database itself takes for the service's data, without the
// service: the reports written straight into the store's own tables (the
// report row with its packed body and its fold-queue row) in batches, one
// durable commit per batch, from one connection. The reports are made and
// packed before the clock starts.
#include <cstddef>
#include <string>
#include <vector>

#include "Report.h"

namespace tidora::server::test {

// Reports per second; `location` is an empty store (StorePlace).
double DirectWriteRate(const std::string& location, const std::vector<UsageReport>& reports,
                       const std::vector<std::string>& userIds, size_t batch = 100);

}  // namespace tidora::server::test
