#include "ReportPacking.h"

#include <zlib.h>

#include "Store.h"

namespace tidora::server {

namespace {

// One deflate and one inflate state per thread, reset between reports:
// setting a state up allocates and clears some 270 KB, which for a 16 KB
// report cost more than the compression itself. A reset stream writes the
// same bytes as a fresh one.
struct Deflater {
  z_stream stream{};
  bool ready = false;
  Deflater() {
    // Level 1: most of the saving at a small part of the CPU time, which the
    // request path pays.
    ready = deflateInit(&stream, 1) == Z_OK;
  }
  ~Deflater() {
    if (ready) deflateEnd(&stream);
  }
};

struct Inflater {
  z_stream stream{};
  bool ready = false;
  Inflater() { ready = inflateInit(&stream) == Z_OK; }
  ~Inflater() {
    if (ready) inflateEnd(&stream);
  }
};

}  // namespace

std::string PackReport(const UsageReport& report) {
  const std::string text = WriteStoredReport(report);
  thread_local Deflater deflater;
  z_stream& stream = deflater.stream;
  if (!deflater.ready || deflateReset(&stream) != Z_OK) throw StoreError("cannot deflate a report");
  std::string packed(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(packed.data());
  stream.avail_out = static_cast<uInt>(packed.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw StoreError("cannot deflate a report");
  packed.resize(stream.total_out);
  return packed;
}

UsageReport UnpackReport(std::string_view packed) {
  thread_local Inflater inflater;
  z_stream& stream = inflater.stream;
  if (!inflater.ready || inflateReset(&stream) != Z_OK)
    throw StoreError("cannot inflate a stored report");
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  stream.avail_in = static_cast<uInt>(packed.size());
  std::string text;
  char chunk[65536];
  int status = Z_OK;
  // Bounded as the largest report body any instance takes, so a damaged row
  // cannot balloon, while every report an instance took reads back, whatever
  // its own limit: the text is no longer than the body it came in.
  const size_t limit = kLargestReportBody;
  while (status == Z_OK && text.size() <= limit) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    status = inflate(&stream, Z_NO_FLUSH);
    text.append(chunk, sizeof chunk - stream.avail_out);
    if (status == Z_BUF_ERROR && stream.avail_in == 0) break;
  }
  if (status != Z_STREAM_END) throw StoreError("a stored report does not inflate");
  std::string error;
  ReportLimits limits;
  limits.maxBody = limit;
  auto report = ParseReport(text, error, limits);
  if (!report) throw StoreError("a stored report does not parse: " + error);
  return std::move(*report);
}

}  // namespace tidora::server
