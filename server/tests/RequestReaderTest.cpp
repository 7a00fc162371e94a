// Requests read from bytes: every piece a client controls has a bound, and
// past it the request is refused with its status however the bytes arrive;
// what is within the bounds (pipelined requests, chunked bodies with
// extensions and trailers, Expect: 100-continue) is read whole. Then the
// same against a running instance: bytes without end cost it no memory.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "RequestReader.h"
#include "Support.h"

namespace tidora::server::test {
namespace {

using State = RequestReader::State;
using Clock = std::chrono::steady_clock;

ReaderLimits SmallLimits() {
  ReaderLimits limits;
  limits.header = 1024;
  limits.fields = 10;
  limits.chunkLine = 64;
  limits.body = 100;
  return limits;
}

// Feeds `bytes` in pieces of `step` (as a slow or fast client would send
// them) until the reader stops needing more; the requests read whole and
// the final state.
struct Fed {
  std::vector<HttpRequest> requests;
  State state = State::NeedMore;
  int status = 0;
  size_t consumed = 0;  // bytes taken before the end
};

Fed Feed(const std::string& bytes, size_t step, ReaderLimits limits = SmallLimits()) {
  RequestReader reader(limits);
  Fed fed;
  size_t at = 0;
  for (;;) {
    fed.state = reader.Advance();
    if (fed.state == State::Ready) {
      fed.requests.push_back(reader.TakeRequest());
      continue;
    }
    if (fed.state == State::Failed || at == bytes.size()) break;
    auto [space, room] = reader.Space();
    EXPECT_GT(room, 0u) << "no room while more is needed";
    if (room == 0) break;
    size_t take = std::min({room, step, bytes.size() - at});
    std::copy_n(bytes.data() + at, take, space);
    reader.Commit(take);
    at += take;
  }
  fed.status = reader.FailureStatus();
  fed.consumed = at;
  return fed;
}

const std::string kChunkedHead =
    "POST /report.php HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";

TEST(RequestReaderTest, EachPieceOverItsBoundIsRefused) {
  struct Case {
    const char* what;
    std::string bytes;
    int status;
  } cases[] = {
      {"chunk-size line without end", kChunkedHead + "1;" + std::string(100000, 'a'), 400},
      {"chunk extension too long", kChunkedHead + "1;" + std::string(200, 'a') + "\r\nx\r\n0\r\n\r\n",
       400},
      {"trailer without end", kChunkedHead + "1\r\nx\r\n0\r\nT: " + std::string(100000, 'a'), 400},
      {"trailer fields beyond count",
       kChunkedHead + "0\r\n" + [] {
         std::string t;
         for (int i = 0; i < 12; ++i) t += "t:\r\n";
         return t;
       }() + "\r\n",
       431},
      {"header block without end", "GET / HTTP/1.1\r\nA: " + std::string(100000, 'a'), 431},
      {"header fields beyond count",
       "GET / HTTP/1.1\r\n" + [] {
         std::string t;
         for (int i = 0; i < 11; ++i) t += "a" + std::to_string(i) + ": 1\r\n";
         return t;
       }() + "\r\n",
       431},
      {"body larger than told", "POST /report.php HTTP/1.1\r\nContent-Length: 101\r\n\r\n", 413},
      {"chunks adding up past the body limit",
       kChunkedHead + "40\r\n" + std::string(64, 'b') + "\r\n40\r\n" + std::string(64, 'b') +
           "\r\n0\r\n\r\n",
       413},
      {"one chunk past the body limit", kChunkedHead + "ffffffffffff\r\n", 413},
      {"chunk size that is no number", kChunkedHead + "zz\r\n", 400},
      {"no request line", "\r\n\r\nnonsense\r\n\r\n", 400},
      {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
  };
  for (const auto& c : cases) {
    for (size_t step : {size_t{1}, size_t{7}, size_t{4096}}) {
      Fed fed = Feed(c.bytes, step);
      EXPECT_EQ(fed.state, State::Failed) << c.what << ", pieces of " << step;
      EXPECT_EQ(fed.status, c.status) << c.what << ", pieces of " << step;
      // Refused once past the bound, not after swallowing what follows.
      EXPECT_LE(fed.consumed, 1024u + 200) << c.what << ", pieces of " << step;
    }
  }
}

TEST(RequestReaderTest, RequestsWithinTheBoundsAreReadWhole) {
  const std::string pipelined =
      "GET /api.init.php?a=1&b=%20x HTTP/1.1\r\nHost: x\r\nUser-Union: U\r\n\r\n" + kChunkedHead +
      "5;name=\"va;lue\"\r\nhello\r\n6\r\n world\r\n0\r\nChecksum: 1\r\n\r\n" +
      "POST /report.php HTTP/1.1\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc" +
      "HEAD / HTTP/1.0\r\n\r\n";
  for (size_t step : {size_t{1}, size_t{5}, size_t{4096}}) {
    Fed fed = Feed(pipelined, step);
    ASSERT_EQ(fed.requests.size(), 4u) << "pieces of " << step;
    EXPECT_EQ(fed.state, State::NeedMore);
    EXPECT_EQ(fed.requests[0].path, "/api.init.php");
    EXPECT_EQ(fed.requests[0].Param("b"), " x");
    EXPECT_EQ(fed.requests[0].Header("user-union"), "U");
    EXPECT_EQ(fed.requests[1].body, "hello world");
    EXPECT_FALSE(fed.requests[1].HasHeader("Checksum")) << "a trailer is not a header";
    EXPECT_EQ(fed.requests[2].method, "POST");
    EXPECT_EQ(fed.requests[2].body, "abc");
    EXPECT_EQ(fed.requests[3].method, "HEAD");
  }
  // The body limit itself is allowed, in one piece or in chunks.
  Fed exact = Feed("POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'x'), 9);
  ASSERT_EQ(exact.requests.size(), 1u);
  EXPECT_EQ(exact.requests[0].body.size(), 100u);
}

TEST(RequestReaderTest, KeepAliveHeadAndContinueAreToldOnce) {
  RequestReader reader(SmallLimits());
  const std::string head =
      "POST /report.php HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n";
  auto put = [&](const std::string& bytes) {
    auto [space, room] = reader.Space();
    ASSERT_GE(room, bytes.size());
    std::copy(bytes.begin(), bytes.end(), space);
    reader.Commit(bytes.size());
  };
  put(head);
  EXPECT_EQ(reader.Advance(), State::NeedMore);
  EXPECT_TRUE(reader.WantsContinue());
  EXPECT_FALSE(reader.WantsContinue());
  put("ok");
  ASSERT_EQ(reader.Advance(), State::Ready);
  EXPECT_TRUE(reader.KeepAlive());
  EXPECT_FALSE(reader.IsHead());
  EXPECT_EQ(reader.TakeRequest().body, "ok");
  EXPECT_FALSE(reader.Started());
  put("HEAD / HTTP/1.0\r\n\r\n");
  ASSERT_EQ(reader.Advance(), State::Ready);
  EXPECT_FALSE(reader.KeepAlive());
  EXPECT_TRUE(reader.IsHead());
}

// Resident memory of a process, in bytes.
size_t ResidentBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
  return 0;
}

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends `head` and then `filler` again and again until the instance stops
// taking it or `total` bytes have gone; returns what came back.
std::string SendEndlessly(int port, const std::string& head, size_t total) {
  int fd = Connect(port);
  if (fd < 0) return "";
  std::string reply;
  const std::string filler(64 * 1024, 'a');
  (void)!send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  auto deadline = Clock::now() + std::chrono::seconds(10);
  for (size_t sent = 0; sent < total && Clock::now() < deadline;) {
    pollfd wait{fd, POLLOUT | POLLIN, 0};
    if (poll(&wait, 1, 100) <= 0) continue;
    if (wait.revents & POLLIN) break;
    ssize_t put = send(fd, filler.data(), filler.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (put <= 0 && errno != EAGAIN) break;
    if (put > 0) sent += static_cast<size_t>(put);
  }
  char buffer[512];
  for (auto until = Clock::now() + std::chrono::seconds(3); Clock::now() < until;) {
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, 100) <= 0) continue;
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    reply.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return reply;
}

// The attack of the report that found this: a chunk-size line, a trailer
// and a header that never end, 64 MiB each. The instance answers each
// with its status and its memory stays where it was.
TEST(RequestReaderTest, BytesWithoutEndCostAnInstanceNoMemory) {
  TempDir dir;
  ServerProcess instance({"--db", dir.Path("service.db")});
  httplib::Client client("127.0.0.1", instance.Port());
  ASSERT_TRUE(client.Get("/healthz"));
  const size_t before = ResidentBytes(instance.Pid());
  const std::string chunked =
      "POST /report.php HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* what;
    std::string head;
    const char* status;
  } cases[] = {
      {"chunk line", chunked + "1;", "HTTP/1.1 400"},
      {"trailer", chunked + "1\r\nx\r\n0\r\nT: ", "HTTP/1.1 400"},
      {"header", "GET / HTTP/1.1\r\nHost: x\r\nA: ", "HTTP/1.1 431"},
      {"body", "POST /report.php HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999\r\n\r\n",
       "HTTP/1.1 413"},
  };
  for (const auto& c : cases) {
    std::string reply = SendEndlessly(instance.Port(), c.head, 64u << 20);
    EXPECT_EQ(reply.substr(0, 12), c.status) << c.what;
    EXPECT_NE(reply.find("Connection: close"), std::string::npos) << c.what;
  }
  const size_t after = ResidentBytes(instance.Pid());
  std::printf("resident memory %.1f MiB before, %.1f MiB after\n", before / 1048576.0,
              after / 1048576.0);
  EXPECT_LT(after, before + (8u << 20));
  auto health = client.Get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
}

}  // namespace
}  // namespace tidora::server::test
