// libFuzzer target for the HTTP layer: raw bytes, as a client would send
// them over a connection (pipelined requests, chunked bodies, odd headers),
// read by the instance's request reader in pieces of a size the first byte
// picks, and every request read whole answered by the instance's routes on
// an SQLite store. A fault aborts: a refusal with a status other than 400,
// 413 or 431, a request past a bound, no room while more is needed, an
// answer outside 200-599, or a stored report without its id. Built by
// scripts/fuzz-http with clang; the regression test replays fuzz/http-corpus.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "RequestReader.h"
#include "Service.h"
#include "Store.h"

using namespace tidora::server;

namespace {

constexpr size_t kBody = 64 * 1024;  // keeps each run short; the checks are the same

struct Instance {
  Instance() {
    char folder[] = "/tmp/tidora-http-fuzz-XXXXXX";
    if (!mkdtemp(folder)) std::abort();
    dir = folder;
    store = OpenStore(dir + "/service.db", 1);
    ServiceConfig config;
    config.threads = 1;
    config.limits.maxBody = kBody;
    config.clock = [] { return int64_t{1800000000}; };
    service = std::make_unique<Service>(*store, config);
  }
  ~Instance() {
    service.reset();
    store.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::string dir;
  std::unique_ptr<Store> store;
  std::unique_ptr<Service> service;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Instance instance;
  if (size == 0) return 0;
  const size_t step = data[0] % 64 == 0 ? size : data[0] % 64;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  ReaderLimits limits;
  limits.body = kBody;
  RequestReader reader(limits);
  size_t at = 0;
  for (;;) {
    RequestReader::State state = reader.Advance();
    if (state == RequestReader::State::Failed) {
      int status = reader.FailureStatus();
      if (status != 400 && status != 413 && status != 431) std::abort();
      return 0;
    }
    if (state == RequestReader::State::Ready) {
      HttpRequest request = reader.TakeRequest();
      if (request.method.empty() || request.body.size() > limits.body ||
          request.headers.size() > limits.fields)
        std::abort();
      request.peer = request.client = "127.0.0.1";
      HttpResponse response;
      std::string route = instance.service->Answer(request, response);
      if (response.status < 200 || response.status > 599) std::abort();
      if (route == "report" && response.status == 200 &&
          response.body.find("\"pk\":\"") == std::string::npos)
        std::abort();
      continue;
    }
    reader.WantsContinue();
    if (at == bytes.size()) return 0;
    auto [space, room] = reader.Space();
    if (room == 0) std::abort();
    size_t take = std::min({room, step, bytes.size() - at});
    std::copy_n(bytes.data() + at, take, space);
    reader.Commit(take);
    at += take;
  }
}
