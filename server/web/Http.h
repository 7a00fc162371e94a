#pragma once
// One HTTP request and its reply as the routes see them, apart from the
// connection that carried them: the path and query already decoded.
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tidora::server {

struct HttpRequest {
  std::string method;
  std::string path;  // percent-decoded, without the query
  std::multimap<std::string, std::string> params;  // decoded query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string peer;    // the address the connection came from
  std::string client;  // the client's own: X-Real-IP behind the trusted proxy

  // The first header of that name (in any case); "" when there is none.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  bool HasParam(const std::string& name) const { return params.count(name) > 0; }
  std::string Param(const std::string& name) const;
};

struct HttpResponse {
  int status = 200;
  std::string contentType;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  void SetHeader(std::string name, std::string value);
  void SetContent(std::string text, std::string type) {
    body = std::move(text);
    contentType = std::move(type);
  }
};

// %XX sequences turned into their bytes; a malformed one is kept as it is.
// With plusIsSpace (query strings) '+' reads as a space.
std::string PercentDecode(std::string_view text, bool plusIsSpace);

// Splits "a=1&b=%20x" into decoded name/value pairs.
std::multimap<std::string, std::string> ParseQuery(std::string_view query);

// True for well-formed UTF-8 without NUL: no overlong forms, no surrogates,
// nothing past U+10FFFF.
bool IsCleanUtf8(std::string_view text);

// 127.0.0.0/8, ::1 or ::ffff:127.x.
bool IsLoopbackAddress(const std::string& address);

// One literal IPv4 or IPv6 address and nothing else: no zone ("%eth0"), no
// port, no space, no second address.
bool IsOneAddress(const std::string& text);

// The text with every control character (and DEL) shown as '?', so that
// nothing a client sent can start a log line of its own or move the
// terminal's cursor.
std::string LogSafe(std::string_view text);

}  // namespace tidora::server
