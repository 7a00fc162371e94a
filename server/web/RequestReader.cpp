#include "RequestReader.h"

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include <cstring>

namespace tidora::server {

namespace beast = boost::beast;
namespace http = beast::http;

// Beast's parser finds the pieces; this side keeps them, counts them and
// holds the body to its limit.
class RequestReader::Parser : public http::basic_parser<true> {
 public:
  explicit Parser(const ReaderLimits& limits) : limits_(limits) {
    header_limit(static_cast<std::uint32_t>(limits.header));
    body_limit(limits.body);
    eager(true);
  }

  HttpRequest request;
  std::string path;  // also for a refused request's reply
  bool head = false;
  bool expectsContinue = false;
  bool tooManyFields = false;

 private:
  void on_request_impl(http::verb method, beast::string_view methodText,
                       beast::string_view target, int, beast::error_code&) override {
    head = method == http::verb::head;
    request.method.assign(methodText.data(), methodText.size());
    std::string_view sent(target.data(), target.size());
    size_t query = sent.find('?');
    request.path = PercentDecode(sent.substr(0, query), false);
    if (query != std::string_view::npos) request.params = ParseQuery(sent.substr(query + 1));
    path = request.path;
  }

  void on_field_impl(http::field name, beast::string_view nameText, beast::string_view value,
                     beast::error_code& ec) override {
    // Trailer fields are counted and dropped: no route reads them.
    if (++fields_ > limits_.fields) {
      tooManyFields = true;
      ec = http::error::header_limit;
      return;
    }
    if (is_header_done()) return;
    if (name == http::field::expect && beast::iequals(value, "100-continue"))
      expectsContinue = true;
    request.headers.emplace_back(std::string(nameText.data(), nameText.size()),
                                 std::string(value.data(), value.size()));
  }

  void on_header_impl(beast::error_code&) override { fields_ = 0; }

  void on_body_init_impl(const boost::optional<std::uint64_t>& length,
                         beast::error_code& ec) override {
    if (length && *length > limits_.body) {
      ec = http::error::body_limit;
      return;
    }
    if (length) request.body.reserve(static_cast<size_t>(*length));
  }

  size_t on_body_impl(beast::string_view piece, beast::error_code& ec) override {
    return Append(piece, ec);
  }

  // A line that arrived whole in one read is held to the same bound as one
  // still arriving.
  void on_chunk_header_impl(std::uint64_t, beast::string_view extensions,
                            beast::error_code& ec) override {
    if (extensions.size() > limits_.chunkLine) ec = http::error::bad_chunk_extension;
  }

  size_t on_chunk_body_impl(std::uint64_t, beast::string_view piece,
                            beast::error_code& ec) override {
    return Append(piece, ec);
  }

  void on_finish_impl(beast::error_code&) override {}

  void on_response_impl(int, beast::string_view, int, beast::error_code& ec) override {
    ec = http::error::bad_method;
  }

  size_t Append(beast::string_view piece, beast::error_code& ec) {
    if (request.body.size() + piece.size() > limits_.body) {
      ec = http::error::body_limit;
      return 0;
    }
    request.body.append(piece.data(), piece.size());
    return piece.size();
  }

  const ReaderLimits& limits_;
  size_t fields_ = 0;
};

RequestReader::RequestReader(ReaderLimits limits)
    : limits_(limits), parser_(std::make_unique<Parser>(limits_)) {}

RequestReader::~RequestReader() = default;

std::pair<char*, size_t> RequestReader::Space() {
  // Taken at the first read: a connection refused at once never needs it.
  if (!buffer_) buffer_.reset(new char[limits_.header]);
  if (end_ == limits_.header && begin_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  return {buffer_.get() + end_, limits_.header - end_};
}

void RequestReader::Commit(size_t received) { end_ += received; }

bool RequestReader::Started() const { return end_ > begin_ || parser_->got_some(); }

const std::string& RequestReader::Path() const { return parser_->path; }

void RequestReader::Fail(int status) {
  state_ = State::Failed;
  failure_ = status;
}

RequestReader::State RequestReader::Advance() {
  while (state_ == State::NeedMore && end_ > begin_) {
    beast::error_code ec;
    size_t used = parser_->put(boost::asio::buffer(buffer_.get() + begin_, end_ - begin_), ec);
    begin_ += used;
    if (ec == http::error::need_more) {
      // What waits unparsed is one piece that must arrive whole: the header
      // block (Beast holds it to the header limit), or after the header a
      // chunk-size line or the trailer.
      if (parser_->is_header_done() && end_ - begin_ > limits_.chunkLine) Fail(400);
      break;
    }
    if (ec == http::error::body_limit) return Fail(413), state_;
    if (ec == http::error::header_limit) return Fail(431), state_;
    if (ec) return Fail(400), state_;
    if (parser_->is_done()) {
      keepAlive_ = parser_->keep_alive();
      head_ = parser_->head;
      state_ = State::Ready;
    } else if (used == 0) {
      break;
    }
  }
  if (begin_ == end_) begin_ = end_ = 0;
  return state_;
}

HttpRequest RequestReader::TakeRequest() {
  HttpRequest request = std::move(parser_->request);
  parser_ = std::make_unique<Parser>(limits_);
  state_ = State::NeedMore;
  continueSent_ = false;
  return request;
}

bool RequestReader::WantsContinue() {
  if (continueSent_ || state_ != State::NeedMore || !parser_->is_header_done() ||
      !parser_->expectsContinue)
    return false;
  continueSent_ = true;
  return true;
}

}  // namespace tidora::server
