// Where one real-sized report's CPU goes in the service, stage by stage, on
// one core: reading the posted text, writing the checked text again,
// deflating it, inflating it, and tallying its crowd keys. Beside each stage
// stands what the raw library takes for the same bytes (a plain JSON parse
// into nlohmann's tree, zlib alone), so that a figure far above its limit
// shows where work is wasted.
//
//   ReportCostBench [--reports N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>
#include <zlib.h>

#include "CrowdRules.h"
#include "RealReports.h"
#include "ReportPacking.h"

using namespace tidora::server;
using namespace tidora::server::test;

namespace {

// Microseconds per report of `work` over all `n` reports, best of three.
double PerReport(size_t n, const std::function<void(size_t)>& work) {
  double best = 1e300;
  for (int round = 0; round < 3; ++round) {
    auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < n; ++i) work(i);
    double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                    .count() / static_cast<double>(n);
    best = std::min(best, us);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  size_t n = 2000;
  for (int i = 1; i + 1 < argc; i += 2)
    if (!std::strcmp(argv[i], "--reports")) n = std::strtoul(argv[i + 1], nullptr, 10);

  std::vector<UsageReport> reports;
  std::vector<std::string> texts, packed;
  size_t bytes = 0;
  for (size_t i = 0; i < n; ++i) {
    reports.push_back(RealSizedReport(i));
    texts.push_back(WriteReport(reports.back()));
    packed.push_back(PackReport(reports.back()));
    bytes += texts.back().size();
  }
  std::printf("%zu real-sized reports, %.1f KB of JSON each, %.1f KB deflated\n", n,
              bytes / 1024.0 / n, [&] {
                size_t p = 0;
                for (auto& one : packed) p += one.size();
                return p / 1024.0 / n;
              }());

  volatile size_t sink = 0;
  std::string error;
  double parse = PerReport(n, [&](size_t i) { sink += ParseReport(texts[i], error)->processes.size(); });
  double tree = PerReport(n, [&](size_t i) { sink += nlohmann::json::parse(texts[i]).size(); });
  double write = PerReport(n, [&](size_t i) { sink += WriteReport(reports[i]).size(); });
  double pack = PerReport(n, [&](size_t i) { sink += PackReport(reports[i]).size(); });
  // zlib at its best: one stream, reset between reports.
  z_stream stream{};
  deflateInit(&stream, 1);
  double deflateAlone = PerReport(n, [&](size_t i) {
    deflateReset(&stream);
    std::string out(deflateBound(&stream, static_cast<uLong>(texts[i].size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(texts[i].data());
    stream.avail_in = static_cast<uInt>(texts[i].size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    sink += stream.total_out;
  });
  deflateEnd(&stream);
  double unpack = PerReport(n, [&](size_t i) { sink += UnpackReport(packed[i]).processes.size(); });
  double inflateOnly = PerReport(n, [&](size_t i) {
    std::string out(texts[i].size(), '\0');
    uLongf size = static_cast<uLongf>(out.size());
    uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
               reinterpret_cast<const Bytef*>(packed[i].data()), static_cast<uLong>(packed[i].size()));
    sink += size;
  });
  double marks = PerReport(n, [&](size_t i) { sink += CrowdMarksOf(reports[i]).size(); });
  double tally = PerReport(n, [&](size_t i) {
    static CrowdTally batch;
    if (i % 200 == 0) batch = CrowdTally{};
    batch.Add(reports[i], RealUserId(RealUserOf(i)), 1700000000 + static_cast<int64_t>(i));
    sink += batch.days.size();
  });

  std::printf("%-44s %10s %12s\n", "stage", "us/report", "raw limit us");
  std::printf("%-44s %10.1f %12.1f  (nlohmann tree parse)\n", "read and check the posted text", parse, tree);
  std::printf("%-44s %10.1f %12s\n", "write the checked text", write, "");
  std::printf("%-44s %10.1f %12.1f  (zlib level 1 alone)\n", "write and deflate it (what is stored)", pack, deflateAlone);
  std::printf("%-44s %10.1f %12.1f  (zlib inflate alone)\n", "inflate and read a stored report", unpack, inflateOnly);
  std::printf("%-44s %10.1f\n", "its crowd marks", marks);
  std::printf("%-44s %10.1f\n", "tally it into a batch of 200", tally);
  return sink == 42 ? 1 : 0;
}
