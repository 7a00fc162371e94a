#pragma once
// Reports the size the program really sends, for loads and page figures:
// about 100 processes, 15 to 40 startup entries drawn from a pool of 2,000
// and 25 to 150 installed programs from a pool of 3,000, both with the
// skewed popularity of the wild (a few entries on most machines, a long
// tail of rare ones), some black-listed add-ons, from 5,000 users. The same
// seed always gives the same report and user, so a load can be checked
// against what it sent.
#include <cstddef>
#include <string>

#include "Report.h"

namespace tidora::server::test {

constexpr size_t kRealUsers = 5000;
constexpr size_t kRealEntryPool = 2000;
constexpr size_t kRealProgramPool = 3000;

// The sender of report `seed`, 0 .. kRealUsers-1; some send far more often.
size_t RealUserOf(size_t seed);

// A user's User-Union id (32 hex digits).
std::string RealUserId(size_t user);

// One report of `user`: a machine keeps most of its entries and programs
// from one report to the next, while processes and memory vary with seed.
UsageReport RealSizedReport(size_t user, size_t seed);
inline UsageReport RealSizedReport(size_t seed) { return RealSizedReport(RealUserOf(seed), seed); }

// The entry pool's k-th startup entry as stored (k = 0 the most common).
StartRecord RealEntry(size_t k);

}  // namespace tidora::server::test
