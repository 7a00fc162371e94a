#include "ReportPacking.h"

#include <zlib.h>

#include "Store.h"

namespace tidora::server {

std::string PackReport(const UsageReport& report) {
  const std::string text = WriteReport(report);
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::string packed(size, '\0');
  // Level 1: most of the saving at a small part of the CPU time, which the
  // request path pays.
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()),
                1) != Z_OK)
    throw StoreError("cannot deflate a report");
  packed.resize(size);
  return packed;
}

UsageReport UnpackReport(std::string_view packed) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) throw StoreError("cannot inflate a stored report");
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  stream.avail_in = static_cast<uInt>(packed.size());
  std::string text;
  char chunk[65536];
  int status = Z_OK;
  // Bounded as a report body on arrival, so a damaged row cannot balloon.
  const size_t limit = ReportLimits{}.maxBody;
  while (status == Z_OK && text.size() <= limit) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    status = inflate(&stream, Z_NO_FLUSH);
    text.append(chunk, sizeof chunk - stream.avail_out);
    if (status == Z_BUF_ERROR && stream.avail_in == 0) break;
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END) throw StoreError("a stored report does not inflate");
  std::string error;
  auto report = ParseReport(text, error);
  if (!report) throw StoreError("a stored report does not parse: " + error);
  return std::move(*report);
}

}  // namespace tidora::server
