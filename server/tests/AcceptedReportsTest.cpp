// What the service acknowledges it can read back, count and show: reports
// generated at and past every limit (each figure's whole range, each
// string's length and alphabet, each kind's count, the body's size) go to a
// running service; each is refused with 400 or 413 and a reason, or it is
// stored, read back as sent, folded and shown on both pages, each step
// within a bound, on both back ends.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <random>

#include "Support.h"

namespace tidora::server::test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStepBound = std::chrono::seconds(20);

// Runs `step` on a thread of its own and gives up on the whole test run
// should it not end within the bound: a step that never ends (as the fold of
// a report at the top of 64 bits once did) fails here instead of hanging.
template <class Step>
auto Within(const char* what, Step step) {
  auto running = std::async(std::launch::async, step);
  if (running.wait_for(kStepBound) == std::future_status::timeout) {
    std::fprintf(stderr, "%s did not end within %lld s\n", what,
                 static_cast<long long>(kStepBound.count()));
    std::_Exit(1);
  }
  return running.get();
}

// One generated body and what the service must do with it.
enum class Expect { Accept, Refuse };
struct Body {
  std::string name;
  std::string text;
  Expect expect;
};

const std::string kMemory = R"({"cate":"memory","old":"1","new":"2","tot":"3"})";

std::string Quoted(const std::string& escaped) { return "\"" + escaped + "\""; }

std::string Memory(const std::string& old, const std::string& fresh, const std::string& total) {
  return R"({"cate":"memory","old":)" + Quoted(old) + R"(,"new":)" + Quoted(fresh) +
         R"(,"tot":)" + Quoted(total) + "}";
}

std::string Clean(const std::string& file) {
  return R"({"cate":"clean","file":)" + Quoted(file) + R"(,"state":"-1"})";
}
std::string Start(const std::string& item, const char* from = "HKCU") {
  return R"({"cate":"start","item":)" + Quoted(item) + R"(,"from":")" + from + R"(","enabled":"0"})";
}
std::string Install(const std::string& name) {
  return R"({"cate":"install","displayname":)" + Quoted(name) + R"(,"publisher":)" +
         Quoted(name) + "}";
}

// A value of the alphabet `unit` (as it goes in the body) repeated to
// `decoded` bytes of decoded text, topped up with ASCII.
std::string Repeat(const std::string& unit, size_t unitBytes, size_t decoded) {
  std::string value;
  for (size_t n = 0; n + unitBytes <= decoded; n += unitBytes) value += unit;
  value.append(decoded % unitBytes, 'a');
  return value;
}

std::vector<Body> Bodies(size_t maxBody, size_t maxRecords, size_t maxValue) {
  std::vector<Body> bodies;
  auto add = [&](std::string name, std::string text, Expect expect) {
    bodies.push_back({std::move(name), std::move(text), expect});
  };
  auto report = [](const std::string& memory, const std::vector<std::string>& records) {
    std::string text = "[" + memory;
    for (const auto& record : records) text += "," + record;
    return text + "]";
  };

  // Figures: every pair of ends and middles, in each place.
  const std::string top = "9223372036854775807";
  const std::string figures[] = {"0", "1", "1048575", "1073741824", "4611686018427387904",
                                 "9223372036854775806", top, "0000000000000000007"};
  for (const auto& old : figures)
    for (const auto& fresh : figures)
      for (const std::string& total : {std::string("0"), top, std::string("17179869184")})
        add("memory " + old + " " + fresh + " " + total,
            report(Memory(old, fresh, total), {Clean("a.exe"), Start("x.exe"), Install("P")}),
            Expect::Accept);
  for (const std::string bad : {"9223372036854775808", "18446744073709551615", "-1",
                                "-9223372036854775808", "00000000000000000001", "1e3", " 1", ""})
    for (int place = 0; place < 3; ++place)
      add("bad figure " + bad,
          report(Memory(place == 0 ? bad : "1", place == 1 ? bad : "1", place == 2 ? bad : "1"), {}),
          Expect::Refuse);

  // Strings: each alphabet at the longest value and one byte past it, in
  // each kind of record. (unit as sent, its decoded bytes)
  struct Alphabet {
    const char* name;
    std::string unit;
    size_t bytes;
  } alphabets[] = {
      {"ascii", "a", 1},
      {"hangul", "\xED\x95\x9C", 3},
      {"hangul escaped", "\\ud55c", 3},
      {"cjk", "\xE4\xB8\xAD", 3},
      {"cjk escaped", "\\u4e2d", 3},
      {"del", "\x7F", 1},
      {"del escaped", "\\u007f", 1},
      {"e acute", "\xC3\xA9", 2},
      {"controls", "\\u0001", 1},
      {"short escapes", "\\n", 1},
      {"quote and backslash", "\\\"\\\\", 2},
      {"pair", "\\ud83d\\ude00", 4},
      {"pair raw", "\xF0\x9F\x98\x80", 4},
      {"lone high", "\\ud800", 3},  // becomes U+FFFD
      {"lone low", "\\udfff", 3},
      {"nul", "\\u0000", 3},
  };
  for (const auto& a : alphabets) {
    const std::string longest = Repeat(a.unit, a.bytes, maxValue);
    const std::string over = Repeat(a.unit, a.bytes, maxValue) + "a";
    add(std::string(a.name) + " longest",
        report(kMemory, {Clean(longest), Start(longest),
                         Start("C:\\\\" + Repeat(a.unit, a.bytes, maxValue - 3), "FILE"),
                         Install(longest)}),
        Expect::Accept);
    for (int kind = 0; kind < 3; ++kind)
      add(std::string(a.name) + " too long",
          report(kMemory, {kind == 0 ? Clean(over) : kind == 1 ? Start(over) : Install(over)}),
          Expect::Refuse);
  }

  // Counts: each kind alone up to the record limit, and one past it; the
  // entries distinct, so that the fold meets as many keys as it can.
  for (int kind = 0; kind < 3; ++kind) {
    for (size_t records : {maxRecords, maxRecords + 1}) {
      std::vector<std::string> list;
      for (size_t i = 1; i < records; ++i) {
        const std::string name = "\xEA\xB8\x80" + std::to_string(i) + ".exe";
        list.push_back(kind == 0 ? Clean(name) : kind == 1 ? Start(name) : Install(name));
      }
      add("kind " + std::to_string(kind) + " records " + std::to_string(records),
          report(kMemory, list), records <= maxRecords ? Expect::Accept : Expect::Refuse);
    }
  }

  // The body's size: DEL bytes up to the limit (stored escaped they once
  // grew six-fold past what the reader took), and one byte past it.
  {
    std::vector<std::string> list;
    std::string text = report(kMemory, {});
    const std::string value(maxValue, '\x7F');
    while (text.size() + Install(value).size() + 1 <= maxBody && list.size() + 2 < maxRecords) {
      list.push_back(list.size() % 2 ? Start(value) : Install(value));
      text = report(kMemory, list);
    }
    text.insert(text.size() - 1, std::string(maxBody - text.size(), ' '));
    add("body at the limit", text, Expect::Accept);
    text.insert(text.size() - 1, " ");
    add("body past the limit", text, Expect::Refuse);
  }

  // Random mixtures of all of the above, within the limits.
  std::mt19937_64 random(34);
  for (int n = 0; n < 40; ++n) {
    std::vector<std::string> list;
    const size_t records = random() % 300;
    for (size_t i = 0; i < records; ++i) {
      const auto& a = alphabets[random() % std::size(alphabets)];
      const std::string value = Repeat(a.unit, a.bytes, random() % 200);
      switch (random() % 3) {
        case 0: list.push_back(Clean(value)); break;
        case 1: list.push_back(Start(value, random() % 2 ? "HKLM" : "SCHE")); break;
        default: list.push_back(Install(value));
      }
    }
    const std::string old = std::to_string(random() >> 1), fresh = std::to_string(random() >> 1);
    add("mixture " + std::to_string(n), report(Memory(old, fresh, top), list), Expect::Accept);
  }
  return bodies;
}

class AcceptedReports : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    // A body past the limit is answered (413) before it is all sent, and the
    // service closes the connection: the rest of the send must not end the
    // test.
    std::signal(SIGPIPE, SIG_IGN);
    if (!StorePlace::Available(GetParam()))
      GTEST_SKIP() << BackendName(GetParam()) << " is not available to this run";
  }
};

TEST_P(AcceptedReports, AreReadBackFoldedAndShownOrRefusedWithAReason) {
  StorePlace place(GetParam());
  ServiceConfig config;
  // Past the 4 MiB the reader once took whatever the limit: the limit set
  // holds from the request to the page.
  config.limits.maxBody = 5u << 20;
  RunningService service(place.Location(), config);
  Store& store = service.Data();
  auto client = service.Client();
  client.set_read_timeout(std::chrono::seconds(kStepBound).count());

  size_t accepted = 0, refused = 0;
  for (const Body& body : Bodies(config.limits.maxBody, config.limits.maxRecords,
                                 config.limits.maxValue)) {
    SCOPED_TRACE(body.name);
    auto posted = Within("the post", [&] {
      return client.Post("/report.php", body.text, "application/json");
    });
    if (!posted && body.text.size() > config.limits.maxBody) {
      // Answered 413 from its length alone and closed while the client still
      // sends: the client sees the connection end instead of the answer.
      ++refused;
      continue;
    }
    ASSERT_TRUE(posted);
    auto reply = nlohmann::json::parse(posted->body, nullptr, false);
    if (body.expect == Expect::Refuse) {
      ++refused;
      EXPECT_TRUE(posted->status == 400 || posted->status == 413) << posted->status;
      EXPECT_TRUE(reply.is_object() && reply.contains("error") &&
                  !reply["error"].get<std::string>().empty());
      continue;
    }
    ++accepted;
    ASSERT_EQ(posted->status, 200) << posted->body;
    const std::string id = reply.value("pk", "");

    std::string error;
    auto sent = ParseReport(body.text, error, config.limits);
    ASSERT_TRUE(sent) << error;
    auto stored = Within("the read-back", [&] { return store.LoadReport(id); });
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->report == *sent);

    const auto folding = Clock::now();
    Within("the fold", [&] {
      while (store.Fold(store.FoldBatch()) > 0) {
      }
      return 0;
    });
    EXPECT_EQ(store.FoldBacklog().reports, 0);
    EXPECT_LT(Clock::now() - folding, std::chrono::seconds(5));

    auto page = Within("the report page", [&] { return client.Get("/?report=" + id); });
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    for (const StartRecord& start : sent->startups) {
      // The entry page names an entry by at most 1,024 bytes of its name.
      EntryKey key = EntryKeyOf(start);
      if (key.name.size() > 1024 || key.name.empty()) continue;
      std::string path = "/entry/" + key.source + "/";
      static constexpr char kHex[] = "0123456789ABCDEF";
      for (unsigned char c : key.name) {
        path += '%';
        path += kHex[c >> 4];
        path += kHex[c & 15];
      }
      auto entry = Within("the entry page", [&] { return client.Get(path); });
      ASSERT_TRUE(entry);
      EXPECT_EQ(entry->status, 200) << path.substr(0, 80);
      break;
    }
  }
  EXPECT_GT(accepted, 200u);
  EXPECT_GT(refused, 60u);
  EXPECT_EQ(store.IntegrityCheck(), "ok");
}

INSTANTIATE_TEST_SUITE_P(Backends, AcceptedReports,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres), BackendParamName<::testing::TestParamInfo<Backend>>);

}  // namespace
}  // namespace tidora::server::test
