// Report parsing details that the HTTP tests do not reach.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "RealReports.h"
#include "Report.h"
#include "Support.h"

namespace tidora::server::test {
namespace {

const std::string kMemory = R"({"cate":"memory","old":"1","new":"2","tot":"3"})";

std::string WithFile(const std::string& escapedFile) {
  return "[" + kMemory + R"(,{"cate":"clean","file":")" + escapedFile + R"(","state":"1"}])";
}

TEST(ReportTest, WrittenReportsParseBackUnchanged) {
  for (size_t seed : {0, 1, 2, 3, 7}) {
    UsageReport sent = SampleReport(seed);
    sent.startups.push_back({"C:\\Users\\me\\Start Menu\\Programs\\Startup\\x.lnk", "FILE",
                             SwitchState::Off});
    std::string error;
    auto parsed = ParseReport(WriteReport(sent), error);
    ASSERT_TRUE(parsed) << error;
    EXPECT_TRUE(*parsed == sent) << seed;
  }
}

TEST(ReportTest, UnpairedSurrogatesAndNulsBecomeReplacementCharacters) {
  struct Case {
    const char* escaped;
    const char* stored;
  } cases[] = {
      {R"(a\uD800b.exe)", "a\xEF\xBF\xBD" "b.exe"},              // lone high
      {R"(a\uDC00.exe)", "a\xEF\xBF\xBD.exe"},                    // lone low
      {R"(\uD83D\uDE00.exe)", "\xF0\x9F\x98\x80.exe"},           // a pair is kept
      {R"(\uD83D\uD83D\uDE00)", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},  // high, then a pair
      {R"(x\uD800)", "x\xEF\xBF\xBD"},                            // at the very end
      {R"(\\uD800)", "\\uD800"},                                  // an escaped backslash
      {R"(a\u0000b.exe)", "a\xEF\xBF\xBD" "b.exe"},              // NUL
  };
  for (const auto& c : cases) {
    std::string error;
    auto parsed = ParseReport(WithFile(c.escaped), error);
    ASSERT_TRUE(parsed) << c.escaped << ": " << error;
    EXPECT_EQ(parsed->processes.at(0).file, c.stored) << c.escaped;
  }
}

// A store keeps a report's text in its UTF-8 form, and reads it back within
// the limit the body arrived under: whatever the alphabet or the escapes a
// value came in, its stored text is no longer than its body. (The form with
// every code point from DEL up escaped grew DEL six-fold and "é" three-fold,
// past what the reader took.)
TEST(ReportTest, StoredTextIsNeverLongerThanTheBody) {
  const std::string many(3000, '\x7F');
  std::string accents;
  for (int i = 0; i < 1500; ++i) accents += "\xC3\xA9";
  const std::string values[] = {
      many, accents, R"(\u00e9\u00E9)", "\xED\x95\x9C\xEA\xB8\x80", R"(\ud55c\uae00)",
      "\xE4\xB8\xAD\xE6\x96\x87", R"(\u4e2d\u6587)", R"(\uD83D\uDE00)", R"(\uD800\uDC00x)",
      R"(\uDBFF)", R"(\u0000)", R"(\u0001\u001f\b\f\n\r\t)", R"(\u0008\u000a)",
      R"(\"\\\/)", R"(\u007f\u0080\u07ff\u0800\uffff)", "plain.exe", ""};
  for (const std::string& value : values) {
    SCOPED_TRACE(testing::PrintToString(value.substr(0, 40)));
    const std::string body = "[" + kMemory + R"(,{"cate":"clean","file":")" + value +
                             R"(","state":"1"},{"cate":"start","item":")" + value +
                             R"(","from":"HKCU"},{"cate":"install","displayname":")" + value +
                             R"(","publisher":")" + value + R"("}])";
    std::string error;
    auto parsed = ParseReport(body, error);
    ASSERT_TRUE(parsed) << error;
    const std::string stored = WriteStoredReport(*parsed);
    EXPECT_LE(stored.size(), body.size());
    ReportLimits exact;
    exact.maxBody = body.size();
    auto back = ParseReport(stored, error, exact);
    ASSERT_TRUE(back) << error;
    EXPECT_TRUE(*back == *parsed);
  }
  // Leading zeros, spaces and a byte order mark take room a stored text saves.
  const std::string padded = "\xEF\xBB\xBF [ {\"tot\":\"0003\", \"new\":\"02\",\"old\":\"1\","
                             " \"cate\":\"memory\"} ]";
  std::string error;
  auto parsed = ParseReport(padded, error);
  ASSERT_TRUE(parsed) << error;
  EXPECT_EQ(WriteStoredReport(*parsed), "[" + kMemory + "]");
}

// The text the service wrote through nlohmann's ordered tree, byte for byte:
// stored bodies were written this way and are compared as bytes.
std::string TreeText(const UsageReport& report) {
  using ordered = nlohmann::ordered_json;
  ordered records = ordered::array();
  records.push_back({{"cate", "memory"},
                     {"old", std::to_string(report.memOld)},
                     {"new", std::to_string(report.memNew)},
                     {"tot", std::to_string(report.memTotal)}});
  for (const auto& p : report.processes)
    records.push_back({{"cate", "clean"},
                       {"file", p.file},
                       {"state", std::to_string(static_cast<int>(p.outcome))}});
  for (const auto& s : report.startups) {
    ordered record = {{"cate", "start"}, {"item", s.item}, {"from", s.from}};
    if (s.state != SwitchState::Unknown) record["enabled"] = s.state == SwitchState::On ? "1" : "0";
    records.push_back(std::move(record));
  }
  for (const auto& i : report.installs)
    records.push_back({{"cate", "install"}, {"displayname", i.name}, {"publisher", i.publisher}});
  return records.dump(-1, ' ', true);
}

// Every string field of a report holding `text`, beside plain neighbours.
UsageReport ReportOf(const std::string& text) {
  UsageReport report{-5, 0, INT64_MAX, {}, {}, {}};
  report.processes = {{text, ProcessOutcome::StillRunning}, {"b" + text + "b", ProcessOutcome::Ended}};
  report.startups = {{text, "HKLM", SwitchState::Unknown},
                     {text, "SERV", SwitchState::On},
                     {"x", "FILE", SwitchState::Off}};
  report.installs = {{text, text}};
  return report;
}

TEST(ReportTest, WrittenTextIsTheTreeDumpByteForByte) {
  const std::string awkward[] = {
      "",
      "plain C:\\Program Files\\x.exe",
      "\"quoted\" and \\\\server\\share",
      "a/b//c",
      std::string("\x00\x01\x07\x0b\x1f", 5),
      "\b\f\n\r\t",
      "\x7f",                              // DEL is escaped under ensure_ascii
      "\xc2\x80\xc3\xa9\xdf\xbf",          // 2-byte forms
      "\xe0\xa0\x80\xe2\x82\xac\xef\xbf\xbd\xef\xbf\xbf\xed\x9f\xbf",  // 3-byte
      "\xf0\x90\x80\x80\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf",               // astral
      "\xed\x95\x9c\xea\xb8\x80 mixed \x7e\x7f\x80",  // ends in a lone continuation byte
  };
  for (const std::string& text : awkward) {
    UsageReport report = ReportOf(text);
    std::string expected;
    try {
      expected = TreeText(report);
    } catch (const std::exception&) {
      EXPECT_THROW(WriteReport(report), std::exception) << testing::PrintToString(text);
      continue;
    }
    EXPECT_EQ(WriteReport(report), expected) << testing::PrintToString(text);
  }
  for (size_t seed = 0; seed < 200; seed += 7) {
    UsageReport report = RealSizedReport(seed);
    std::string text = WriteReport(report);
    ASSERT_EQ(text, TreeText(report)) << seed;
    std::string error;
    auto parsed = ParseReport(text, error);
    ASSERT_TRUE(parsed) << seed << ": " << error;
    EXPECT_TRUE(*parsed == report) << seed;
  }
  // One spelled out, so that the comparison above is not all there is.
  UsageReport report{1, 2, 3, {{"a/\"\\\x7f\xc3\xa9\xf0\x9f\x98\x80\x01", ProcessOutcome::Kept}}, {}, {}};
  EXPECT_EQ(WriteReport(report),
            R"([{"cate":"memory","old":"1","new":"2","tot":"3"},)"
            R"({"cate":"clean","file":"a/\"\\\u007f\u00e9\ud83d\ude00\u0001","state":"1"}])");
}

TEST(ReportTest, TextThatIsNotUtf8IsNotWritten) {
  for (const char* bad : {"\xc3", "a\xff", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                          "\xe2\x82", "\x80"}) {
    EXPECT_THROW(WriteReport(ReportOf(bad)), std::exception) << testing::PrintToString(bad);
  }
}

// Bodies around the memory record: "" means accepted.
TEST(ReportTest, BodiesAreAcceptedOrRefusedForTheRightReason) {
  const std::string m = kMemory;
  struct Case {
    std::string body;
    const char* error;
  } cases[] = {
      // whitespace between every token, a byte order mark, and a NUL after
      // the value, which the JSON parser has always taken for the end
      {" \t\r\n[ \n" R"({ "cate" : "memory" ,"old":"1" , "new"	:"2","tot" :"3" } ,)"
       "\r\n" R"({"cate":"clean","file":"a","state":"1"})" " ]\n ",
       ""},
      {"\xef\xbb\xbf[" + m + "]", ""},
      {"[" + m + std::string("]\0 trailing text", 16), ""},
      {"[" + m + std::string("]\0[[[", 5), "too deeply nested"},  // counted all the same
      {" [" + m + "] x", "not JSON"},
      {"\xef\xbb[" + m + "]", "not JSON"},
      {"", "not JSON"},
      {"[" + m + ",]", "not JSON"},
      {"[" + m + R"(,{"cate":"clean","file":"a","state":"1",}])", "not JSON"},
      // duplicate keys: the last value counts, the key once
      {"[" + m + R"(,{"cate":"clean","file":"a","state":"9","state":"1"}])", ""},
      {"[" + m + R"(,{"cate":"clean","file":"a","state":"1","state":2}])", "record 1: value is not a string"},
      {"[" + m + R"(,{"cate":"memory","cate":"clean","file":"a","state":"1"}])", ""},
      {"[" + m + R"(,{"cate":"clean","cate":"memory","file":"a","state":"1"}])", "record 1: second memory record"},
      // every kind of value where a string belongs
      {"[" + m + R"(,{"cate":"clean","file":1,"state":"1"}])", "record 1: value is not a string"},
      {"[" + m + R"(,{"cate":"clean","file":-0.5e-3,"state":"1"}])", "record 1: value is not a string"},
      {"[" + m + R"(,{"cate":"clean","file":true,"state":"1"}])", "record 1: value is not a string"},
      {"[" + m + R"(,{"cate":"clean","file":false,"state":"1"}])", "record 1: value is not a string"},
      {"[" + m + R"(,{"cate":"clean","file":null,"state":"1"}])", "record 1: value is not a string"},
      {"[" + m + R"(,{"cate":"clean","file":1e308,"state":"1"}])", "record 1: value is not a string"},
      {"[" + m + R"(,{"cate":"clean","file":1e309,"state":"1"}])", "not JSON"},  // not a double
      {"[" + m + R"(,{"cate":"clean","file":1e-400,"state":"1"}])", "record 1: value is not a string"},
      {"[" + m + R"(,{"cate":"clean","file":01,"state":"1"}])", "not JSON"},
      {"[" + m + R"(,{"cate":"clean","file":[],"state":"1"}])", "too deeply nested"},
      {"[" + m + R"(,{"cate":"clean","file":{},"state":"1"}])", "too deeply nested"},
      {"[" + m + R"(,{"cate":7}])", "record 1: no kind"},
      {"[" + m + R"(,{}])", "record 1: no kind"},
      {"[" + m + R"(,[],"x",3,null])", "record 1: not an object"},
      {"[" + m + R"(,[1,"a",true]])", "record 1: not an object"},
      {"[" + m + R"(,[[1]]])", "too deeply nested"},
      {R"({"a":[1,"x"],"b":{"c":2}})", "not an array"},
      {R"("x")", "not an array"},
      {"[]", "no memory record"},
      {R"([{"cate":"clean","file":"a","state":"1"}])", "record 0: first record is not the memory record"},
      // the first fault, in the order the tree's keys were checked
      {"[" + m + R"(,{"cate":"clean","file":"a","state":"1","zz":"1"}])", "record 1: unexpected key"},
      {"[" + m + R"(,{"cate":"clean","file":"a","state":"1","item":"1"}])", "record 1: unexpected key"},
      {"[" + m + R"(,{"cate":"clean","state":"1","zz":"1"}])", "record 1: missing key"},
      {"[" + m + R"(,{"cate":"clean","state":7,"file":[]}])", "too deeply nested"},
      {"[" + m + R"(,{"cate":"clean","state":7,"file":null}])", "record 1: value is not a string"},
      {"[" + m + R"(,{"cate":"start","item":"i","from":"HKLM","enabled":"2"},{"cate":"x"}])",
       "record 1: bad switch state"},
      {"[" + m + R"(,{"cate":"start","item":"i","from":"hklm"}])", "record 1: bad source"},
      {"[" + m + R"(,{"cate":"install","displayname":"n"}])", "record 1: missing key"},
      {"[" + m + R"(,{"cate":"other"}])", "record 1: unknown kind"},
      // a faulty record loses to bad JSON or nesting anywhere after it
      {"[" + m + R"(,{"cate":"other"},{"a":"\x"}])", "not JSON"},
      {"[" + m + R"(,{"cate":"other"},{"a":"\uD800\u12"}])", "not JSON"},
      {"[" + m + R"(,{"cate":"other"},{"a":")" "\xc0\xaf" R"("}])", "not JSON"},
      {"[" + m + R"(,{"cate":"other"},{"a":")" "\x01" R"("}])", "not JSON"},
      {"[" + m + R"(,{"cate":"other"},{"a":[[]]}])", "too deeply nested"},
      {"[" + m + R"(,{"cate":"other"},{"a":1}x)", "not JSON"},
  };
  for (const auto& c : cases) {
    std::string error;
    auto parsed = ParseReport(c.body, error);
    SCOPED_TRACE(testing::PrintToString(c.body));
    if (*c.error) {
      EXPECT_FALSE(parsed);
      EXPECT_EQ(error, c.error);
    } else {
      EXPECT_TRUE(parsed) << error;
    }
  }
}

TEST(ReportTest, EscapesAndDuplicatesDecodeToTheValuesSent) {
  std::string body = "[" + kMemory +
                     R"(,{"file":"first","c\u0061te":"clean","file":"C:\\a\/b \"q\" \b\f\n\r\t\u00e9\u20AC\uD83D\uDE00)"
                     "\xc3\xa9" R"(","state":"-2"})"
                     R"(,{"cate":"start","from":"SCHE","item":"","enabled":"0","enabled":"1"})"
                     R"(,{"publisher":"","cate":"install","displayname":"\u0041"}])";
  std::string error;
  auto parsed = ParseReport(body, error);
  ASSERT_TRUE(parsed) << error;
  ASSERT_EQ(parsed->processes.size(), 1u);
  EXPECT_EQ(parsed->processes[0].file,
            "C:\\a/b \"q\" \b\f\n\r\t\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xc3\xa9");
  EXPECT_EQ(parsed->processes[0].outcome, ProcessOutcome::StillRunning);
  ASSERT_EQ(parsed->startups.size(), 1u);
  EXPECT_EQ(parsed->startups[0].item, "");
  EXPECT_EQ(parsed->startups[0].state, SwitchState::On);
  ASSERT_EQ(parsed->installs.size(), 1u);
  EXPECT_EQ(parsed->installs[0].name, "A");
  EXPECT_EQ(parsed->installs[0].publisher, "");
}

TEST(ReportTest, ValueLengthIsCountedDecoded) {
  ReportLimits limits;
  limits.maxValue = 6;  // "memory" just fits
  struct Case {
    const char* escapedFile;
    bool fits;
  } cases[] = {
      {R"(\u00e9\u00e9\u00e9)", true},        // 6 bytes from 18 characters
      {R"(\u20ac\u00e9\u00e9)", false},       // 7 bytes
      {R"(\\\\\\\\\\\\)", true},           // 6 backslashes
      {R"(\uD83D\uDE00\u00e9)", true},        // 4 + 2 bytes
      {R"(abc\u0000)", true},                 // NUL became U+FFFD, 3 bytes
      {R"(abcd\u0000)", false},
  };
  for (const auto& c : cases) {
    std::string error;
    auto parsed = ParseReport(WithFile(c.escapedFile), error, limits);
    EXPECT_EQ(bool(parsed), c.fits) << c.escapedFile;
    if (!c.fits) {
      EXPECT_EQ(error, "record 1: value too long") << c.escapedFile;
    }
  }
}

TEST(ReportTest, RecordCountIsBounded) {
  ReportLimits limits;
  limits.maxRecords = 3;
  std::string error;
  EXPECT_TRUE(ParseReport("[" + kMemory + "," + R"({"cate":"clean","file":"a","state":"1"})" + "]",
                          error, limits));
  std::string four = "[" + kMemory;
  for (int i = 0; i < 3; ++i) four += R"(,{"cate":"clean","file":"a","state":"1"})";
  four += "]";
  EXPECT_FALSE(ParseReport(four, error, limits));
  EXPECT_EQ(error, "too many records");
  // and that reason wins over a faulty record among the first ones
  std::string faulty = "[" + kMemory + R"(,{"cate":"other"})";
  for (int i = 0; i < 3; ++i) faulty += R"(,{"cate":"clean","file":"a","state":"1"})";
  EXPECT_FALSE(ParseReport(faulty + "]", error, limits));
  EXPECT_EQ(error, "too many records");
}

TEST(ReportTest, EntryKeyIsTheLowerCasedNameAfterTheLastBackslashOrColon) {
  struct Case {
    StartRecord record;
    const char* source;
    const char* name;
  } cases[] = {
      {{"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\SecurityHealth", "HKLM"},
       "hklm", "securityhealth"},
      {{"C:\\Users\\Kim\\Start Menu\\Programs\\Startup\\My App.LNK", "FILE"}, "file",
       "my app.lnk"},
      {{"\\Adobe Update", "SCHE"}, "sche", "adobe update"},
      {{"Spooler", "SERV"}, "serv", "spooler"},
      {{"HKCU\\Run\\c:odd", "HKCU"}, "hkcu", "odd"},
      {{"HKCU\\Run\\한글ABC", "HKCU"}, "hkcu", "한글abc"},  // only ASCII folds
  };
  for (const auto& c : cases) {
    EntryKey key = EntryKeyOf(c.record);
    EXPECT_EQ(key.source, c.source) << c.record.item;
    EXPECT_EQ(key.name, c.name) << c.record.item;
  }
}

}  // namespace
}  // namespace tidora::server::test
