#pragma once
// Reads HTTP/1.1 requests from bytes as they arrive, apart from any socket:
// the connection hands it what it read, the fuzzer hands it anything. Every
// piece a client controls has a bound (the header block, its field count, a
// chunk-size line with its extensions, the trailer, the body), so that one
// request never holds more than its body limit and one fixed buffer; a
// request past a bound is answered with its status and ends the connection.
#include <cstddef>
#include <memory>
#include <utility>

#include "Http.h"

namespace tidora::server {

struct ReaderLimits {
  size_t header = 16 * 1024;  // request line and header fields, also the buffer's size
  size_t fields = 100;        // header fields, and trailer fields apart
  size_t chunkLine = 4096;    // a chunk-size line with its extensions; also the trailer
  size_t body = 4u << 20;
};

class RequestReader {
 public:
  enum class State { NeedMore, Ready, Failed };

  explicit RequestReader(ReaderLimits limits = {});
  ~RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // Where the next bytes go, never empty while the reader needs more; then
  // Commit the count received there.
  std::pair<char*, size_t> Space();
  void Commit(size_t received);

  // Parses what has arrived. Ready: TakeRequest; Failed: FailureStatus.
  State Advance();
  // The request read whole; the reader moves on to the next one, whose
  // first bytes (pipelined) may already be here.
  HttpRequest TakeRequest();
  bool KeepAlive() const { return keepAlive_; }
  bool IsHead() const { return head_; }
  // 400 (malformed, or a chunk line or trailer too long), 413 (body too
  // large), 431 (header block too large).
  int FailureStatus() const { return failure_; }
  // True once, when a complete header asked for "100 Continue" before its body.
  bool WantsContinue();
  // Bytes of a request not yet read whole are here.
  bool Started() const;
  // The target of the request being read, when its header is in (for the
  // reply to a refused one).
  const std::string& Path() const;

 private:
  class Parser;
  void Fail(int status);

  ReaderLimits limits_;
  std::unique_ptr<char[]> buffer_;
  size_t begin_ = 0, end_ = 0;  // unread bytes: [begin_, end_)
  std::unique_ptr<Parser> parser_;
  State state_ = State::NeedMore;
  int failure_ = 0;
  bool keepAlive_ = false;
  bool head_ = false;
  bool continueSent_ = false;
};

}  // namespace tidora::server
