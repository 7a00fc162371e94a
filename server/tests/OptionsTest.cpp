// The server's command line.
#include <gtest/gtest.h>

#include "Options.h"

namespace tidora::server {
namespace {

TEST(OptionsTest, DefaultsKeepTheServerOnLoopback) {
  Options options;
  std::string error;
  ASSERT_TRUE(ParseOptions({}, options, error)) << error;
  EXPECT_EQ(options.service.address, "127.0.0.1");
  EXPECT_EQ(options.service.port, 0);
  EXPECT_TRUE(options.service.certFile.empty());
  EXPECT_TRUE(options.serve);
}

TEST(OptionsTest, EveryOptionIsReadAndBadOnesRefused) {
  Options options;
  std::string error;
  ASSERT_TRUE(ParseOptions({"--address", "::1", "--port", "8443", "--cert", "c.pem", "--key",
                            "k.pem", "--db", "x.db", "--threads", "4", "--max-report", "2048",
                            "--settings", "s.json", "--set", "update=https://a", "--set",
                            "notify=", "--log", "--no-serve"},
                           options, error))
      << error;
  EXPECT_EQ(options.service.address, "::1");
  EXPECT_EQ(options.service.port, 8443);
  EXPECT_EQ(options.service.certFile, "c.pem");
  EXPECT_EQ(options.service.keyFile, "k.pem");
  EXPECT_EQ(options.database, "x.db");
  EXPECT_EQ(options.service.threads, 4);
  EXPECT_EQ(options.service.limits.maxBody, 2048u);
  EXPECT_EQ(options.settingsFile, "s.json");
  EXPECT_EQ(options.settings, (std::vector<std::string>{"update=https://a", "notify="}));
  EXPECT_TRUE(options.service.accessLog);
  EXPECT_FALSE(options.serve);

  ASSERT_TRUE(ParseOptions({"--io-threads", "3", "--queue", "500", "--per-address", "8",
                            "--v4-prefix", "32", "--v6-prefix", "48"},
                           options, error))
      << error;
  EXPECT_EQ(options.service.ioThreads, 3);
  EXPECT_EQ(options.service.queueLength, 500);
  EXPECT_EQ(options.service.maxPerAddress, 8);
  EXPECT_EQ(options.service.v4Prefix, 32);
  EXPECT_EQ(options.service.v6Prefix, 48);

  const std::vector<std::vector<std::string>> bad = {
      {"--port", "65536"}, {"--port", "-1"},      {"--port", "80x"},  {"--port"},
      {"--threads", "0"},  {"--threads", "999"},  {"--max-report", "10"},
      {"--cert", "c.pem"}, {"--key", "k.pem"},    {"--verbose"},      {"extra"},
      {"--db", ""},        {"--address", ""},     {"--io-threads", "0"}, {"--queue", "0"},
      {"--v4-prefix", "7"}, {"--v4-prefix", "33"}, {"--v6-prefix", "129"},
  };
  for (const auto& args : bad) {
    Options refused;
    error.clear();
    EXPECT_FALSE(ParseOptions(args, refused, error)) << args[0];
    EXPECT_FALSE(error.empty()) << args[0];
  }
}

TEST(OptionsTest, TimeKeepingAndForgettingOptions) {
  Options options;
  std::string error;
  ASSERT_TRUE(ParseOptions({}, options, error)) << error;
  EXPECT_EQ(options.keepDays, 120);
  EXPECT_TRUE(options.clock.IsSystem());
  EXPECT_FALSE(options.service.clock);
  EXPECT_TRUE(options.forgetUser.empty());

  ASSERT_TRUE(ParseOptions({"--keep-days", "400", "--clock", "2024-06-01T12:00:00Z",
                            "--clock-rate", "0", "--forget-user", "ABC123"},
                           options, error))
      << error;
  EXPECT_EQ(options.keepDays, 400);
  EXPECT_EQ(options.forgetUser, "ABC123");
  ASSERT_TRUE(options.service.clock);
  EXPECT_EQ(options.service.clock(), 1717243200);
  EXPECT_EQ(options.clock.Now(), 1717243200);

  struct Start {
    const char* text;
    int64_t seconds;  // -1: refused
  } starts[] = {{"1714521600", 1714521600}, {"2024-05-01", 1714521600},
                {"2000-02-29", 951782400},  {"1970-01-01T00:00:01Z", 1},
                {"2024-13-01", -1},         {"2024-05-01 10:00", -1},
                {"yesterday", -1},          {"-5", -1}};
  for (const auto& start : starts) {
    int64_t seconds = 0;
    EXPECT_EQ(ParseClockStart(start.text, seconds), start.seconds >= 0) << start.text;
    if (start.seconds >= 0) EXPECT_EQ(seconds, start.seconds) << start.text;
  }

  const std::vector<std::vector<std::string>> bad = {
      {"--keep-days", "0"}, {"--keep-days", "4000"}, {"--clock", "soon"},
      {"--clock-rate", "-1"}, {"--forget-user", ""},
  };
  for (const auto& args : bad) {
    Options refused;
    error.clear();
    EXPECT_FALSE(ParseOptions(args, refused, error)) << args[0] << " " << args[1];
  }
}

TEST(OptionsTest, DatabaseAddressesLoseTheirPasswordForTheLog) {
  struct Case {
    const char* database;
    const char* shown;
  } cases[] = {
      {"postgresql://tidora:s3cret@db.example:5432/tidora", "postgresql://tidora:***@db.example:5432/tidora"},
      {"postgres://tidora:p@ss@word@db/x?sslmode=require", "postgres://tidora:***@db/x?sslmode=require"},
      {"postgresql://tidora@db/x", "postgresql://tidora@db/x"},
      {"postgresql:///x?host=/run/pg&password=s3cret&port=5", "postgresql:///x?host=/run/pg&password=***&port=5"},
      {"postgresql://db/x?PASSWORD=s3cret", "postgresql://db/x?PASSWORD=***"},
      {"host=db password=s3cret user=tidora", "host=db password=*** user=tidora"},
      {"host=db password = 'se cr\\'et' user=tidora", "host=db password = *** user=tidora"},
      {"host=db nopassword=keep", "host=db nopassword=keep"},
      {"/var/lib/tidora/service.db", "/var/lib/tidora/service.db"},
  };
  for (const auto& c : cases) EXPECT_EQ(WithoutPassword(c.database), c.shown) << c.database;
}

}  // namespace
}  // namespace tidora::server
