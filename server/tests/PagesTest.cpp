// The report and entry pages, fetched from a real server.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Html.h"
#include "Pages.h"
#include "Ids.h"
#include "Support.h"

namespace tidora::server::test {
namespace {

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

constexpr int64_t kReceived = 1714567890;  // 2024-05-01 12:51 UTC

ServiceConfig AnHourLater() {
  ServiceConfig config;
  config.clock = [] { return kReceived + 3600; };
  return config;
}

// The text between the element whose attribute is `marker` and the next
// closing tag `end`.
std::string Part(const std::string& html, const std::string& marker, const std::string& end) {
  size_t at = html.find(marker);
  if (at == std::string::npos) return "";
  return html.substr(at, html.find(end, at) - at);
}

class PagesTest : public ::testing::Test {
 protected:
  std::string Add(const UsageReport& report, const std::string& user = "U1") {
    std::string id = service.Data().AddReport(report, {"1.0.0.1", user, kReceived});
    FoldAll(service.Data());
    return id;
  }
  httplib::Result Fetch(const std::string& path, const std::string& language = "en") {
    return client.Get(path, {{"Accept-Language", language}});
  }

  TempDir dir;
  RunningService service{dir.Path("service.db"), AnHourLater()};
  httplib::Client client = service.Client();
};

TEST_F(PagesTest, ReportPageTellsTheCleanInGroupsWithCounts) {
  UsageReport report = SampleReport(2);  // has startup entries and programs
  ASSERT_FALSE(report.startups.empty());
  ASSERT_FALSE(report.installs.empty());
  auto page = Fetch("/?report=" + Add(report));
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  const std::string& html = page->body;
  EXPECT_TRUE(Has(html, "<meta name=\"viewport\""));
  EXPECT_TRUE(Has(html, "<svg class=\"chart\""));
  EXPECT_TRUE(Has(html, "<p class=\"lead\">Tidora freed 512 MB of memory: 6.2% of the total "
                        "8.0 GB. It closed 3 programs, kept 1 protected one and could not "
                        "close 1.</p>")) << html;
  EXPECT_TRUE(Has(html, "<dt>Available before</dt><dd>1.0 GB</dd>"));
  EXPECT_TRUE(Has(html, "<dt>Available after</dt><dd>1.5 GB</dd>"));
  EXPECT_TRUE(Has(html, "<dt>Freed</dt><dd>+512 MB (6.2% of the total)</dd>"));

  std::string closed = Part(html, "id=\"closed\"", "</div></div>");
  std::string kept = Part(html, "id=\"kept\"", "</div></div>");
  std::string running = Part(html, "id=\"running\"", "</div></div>");
  EXPECT_TRUE(Has(closed, "<h3>Closed <span class=\"n\">(3)</span></h3>")) << closed;
  EXPECT_TRUE(Has(closed, "<td class=\"path\"><bdi>%ProgramFiles%\\App 2\\app.exe</bdi></td>"));
  EXPECT_TRUE(Has(closed, "helper1&lt;b&gt;&amp;&quot;.exe"));
  EXPECT_TRUE(Has(kept, "<h3>Kept by protection <span class=\"n\">(1)</span></h3>"));
  EXPECT_TRUE(Has(kept, "<td class=\"path\"><bdi>%SystemRoot%\\explorer.exe</bdi></td>"));
  EXPECT_TRUE(Has(running, "<h3>Left running <span class=\"n\">(1)</span></h3>"));
  EXPECT_TRUE(Has(running, "<td class=\"path\"><bdi>메모장 2.exe</bdi></td>"));
  EXPECT_FALSE(Has(running, "explorer"));

  // One report alone: nothing to compare with, and no entry has five users.
  EXPECT_TRUE(Has(html, "Too few other cleans in the last 30 days to compare with."));
  EXPECT_TRUE(Has(html, "href=\"/entry/serv/spooler\""));
  EXPECT_TRUE(Has(html, "href=\"/entry/sche/task%202\""));
  EXPECT_TRUE(Has(html, "<td class=\"share rare\">fewer than 5 users</td>"));
  EXPECT_TRUE(Has(html, "<td><bdi>Publisher &amp; Co</bdi></td>"));

  auto bare = Fetch("/?report=" + Add(SampleReport(4)));  // neither list, no processes ended
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status, 200);
  EXPECT_FALSE(Has(bare->body, "id=\"startups\""));
  EXPECT_FALSE(Has(bare->body, "id=\"installs\""));
}

TEST_F(PagesTest, ReportPageComparesAndSharesWithoutShowingOtherReports) {
  // Seven other users, each with the common entry and the add-on; one of
  // them also with an odd entry of their own.
  std::vector<std::string> others;
  for (int u = 0; u < 7; ++u) {
    UsageReport report = SampleReport(4);
    report.memNew = report.memOld + (100ll << 20) * (u + 1);
    report.startups = {{"C:\\Tools\\Common.exe", "FILE", SwitchState::Unknown}};
    if (u == 0) report.startups.push_back({"C:\\Users\\kim\\odd.exe", "FILE", SwitchState::Unknown});
    report.installs = {{"AhnLab Safe Transaction", "AhnLab"}};
    others.push_back(Add(report, "OTHERUSER" + std::to_string(u)));
  }
  UsageReport mine = SampleReport(4);
  mine.memNew = mine.memOld + (450ll << 20);
  mine.startups = {{"C:\\Tools\\Common.exe", "FILE", SwitchState::Unknown},
                   {"C:\\Mine\\new.exe", "FILE", SwitchState::Unknown}};
  mine.installs = {{"Editor", "E"}, {"AhnLab Safe Transaction 2", "AhnLab"}};
  auto page = Fetch("/?report=" + Add(mine, "ME"));
  ASSERT_TRUE(page);
  const std::string& html = page->body;
  EXPECT_TRUE(Has(html, "<dt>Other cleans in the last 30 days</dt><dd>7</dd>")) << html;
  EXPECT_TRUE(Has(html, "<dt>Their median freed memory</dt><dd>400 MB</dd>"));
  EXPECT_TRUE(Has(html, "<dt>This clean</dt><dd>450 MB · freed more than 57% of them</dd>"));
  // Eight users sent startup lists; the common entry comes after the new one.
  EXPECT_TRUE(Has(html, "of the 8 users who sent their startup entries"));
  size_t fresh = html.find("C:\\Mine\\new.exe"), common = html.find("C:\\Tools\\Common.exe");
  ASSERT_NE(fresh, std::string::npos);
  EXPECT_LT(fresh, common);
  EXPECT_TRUE(Has(html, "<td class=\"share\">100% (8 users)</td>"));
  // Add-ons first and marked; ordinary programs unmarked.
  EXPECT_TRUE(Has(html, "<tr class=\"addon\"><td><bdi>AhnLab Safe Transaction 2</bdi></td>"
                        "<td><bdi>AhnLab</bdi></td><td><span class=\"mark\">Add-on</span> · "
                        "fewer than 5 users</td></tr><tr><td><bdi>Editor</bdi></td>"
                        "<td><bdi>E</bdi></td><td></td></tr>"));
  for (int u = 0; u < 7; ++u) EXPECT_FALSE(Has(html, "OTHERUSER" + std::to_string(u)));
  for (const auto& id : others) EXPECT_FALSE(Has(html, id));
  EXPECT_FALSE(Has(html, "kim"));
  EXPECT_FALSE(Has(html, "ME<"));

  auto korean = Fetch("/?report=" + Add(mine, "ME"), "ko");
  ASSERT_TRUE(korean);
  EXPECT_TRUE(Has(korean->body, "<dt>확보한 메모리 중간값</dt>"));
  EXPECT_TRUE(Has(korean->body, "<span class=\"mark\">강제설치</span>"));
  EXPECT_TRUE(Has(korean->body, "100% (8명)"));
}

TEST_F(PagesTest, TextFromReportsIsEscapedWhereverItIsShown) {
  const std::string markup = "<i>\"'&";
  const std::string escaped = "&lt;i&gt;&quot;&#39;&amp;";
  UsageReport report = SampleReport(5);
  report.processes = {{"<script>alert(1)</script>.exe", ProcessOutcome::Ended},
                      {"kept" + markup, ProcessOutcome::Kept},
                      {"running" + markup, ProcessOutcome::StillRunning}};
  report.installs = {{"\"><img src=x onerror=alert(2)>", "O'Brien & <Sons>"},
                     {"AhnLab Safe Transaction" + markup, markup}};
  report.startups = {{"HKCU\\Run\\a\"b<c>/d", "HKCU", SwitchState::Unknown},
                     {"C:\\t\\x" + markup, "FILE", SwitchState::Unknown}};
  // Five users share the entry, so its page shows its targets.
  for (int u = 0; u < 5; ++u) Add(report, "U" + std::to_string(u));
  auto page = Fetch("/?report=" + Add(report));
  ASSERT_TRUE(page);
  const std::string& html = page->body;
  // The page's one script is its own.
  EXPECT_EQ(html.find("<script"), html.rfind("<script"));
  EXPECT_FALSE(Has(html, "<script>"));
  EXPECT_FALSE(Has(html, "<img"));
  EXPECT_FALSE(Has(html, "<Sons>"));
  EXPECT_FALSE(Has(html, markup));
  EXPECT_TRUE(Has(html, "&lt;script&gt;alert(1)&lt;/script&gt;.exe"));
  EXPECT_TRUE(Has(html, "kept" + escaped));
  EXPECT_TRUE(Has(html, "running" + escaped));
  EXPECT_TRUE(Has(html, "&quot;&gt;&lt;img src=x onerror=alert(2)&gt;"));
  EXPECT_TRUE(Has(html, "O&#39;Brien &amp; &lt;Sons&gt;"));
  EXPECT_TRUE(Has(html, "<td><bdi>AhnLab Safe Transaction" + escaped +
                        "</bdi></td><td><bdi>" + escaped));
  EXPECT_TRUE(Has(html, "href=\"/entry/hkcu/a%22b%3Cc%3E%2Fd\""));
  EXPECT_TRUE(Has(html, ">C:\\t\\x" + escaped + "</bdi></a>"));
  EXPECT_EQ(page->get_header_value("X-Content-Type-Options"), "nosniff");

  // The entry page shows the name from the address and the targets.
  auto entry = Fetch("/entry/file/x%3Ci%3E%22'%26");
  ASSERT_TRUE(entry);
  EXPECT_FALSE(Has(entry->body, markup));
  EXPECT_TRUE(Has(entry->body, "<h1><bdi>x" + escaped + "</bdi></h1>")) << entry->body;
  EXPECT_TRUE(Has(entry->body, "<title>Startup entry: x" + escaped + "</title>"));
  EXPECT_TRUE(Has(entry->body, "<td class=\"path\"><bdi>C:\\t\\x" + escaped + "</bdi></td>"));
}

TEST_F(PagesTest, LanguageFollowsAcceptLanguage) {
  std::string id = Add(SampleReport(1));
  auto korean = Fetch("/?report=" + id, "ko-KR,ko;q=0.9,en-US;q=0.8,en;q=0.7");
  ASSERT_TRUE(korean);
  EXPECT_TRUE(Has(korean->body, "<html lang=\"ko\" dir=\"ltr\">"));
  EXPECT_TRUE(Has(korean->body, "<h1>정리 보고서</h1>"));
  EXPECT_TRUE(Has(korean->body, "종료됨"));
  auto english = Fetch("/?report=" + id, "en-US,en;q=0.9,ko;q=0.8");
  ASSERT_TRUE(english);
  EXPECT_TRUE(Has(english->body, "<h1>Cleaning report</h1>"));

  struct Case {
    const char* header;
    Lang lang;
  } cases[] = {
      {"", Lang::En},
      {"de-DE,de;q=0.9", Lang::En},  // none of ours: English
      {"de, ko;q=0.5", Lang::Ko},
      {"KO", Lang::Ko},
      {"ko;q=0, en;q=0.1", Lang::En},
      {"en;q=0.5, ko;q=0.8", Lang::Ko},
      {"ko-KR;q=0.9,en;q=0.9", Lang::Ko},  // a tie goes to the first named
      {"zh-CN,zh;q=0.9", Lang::Zh},
      {"zh-TW", Lang::Zh},
      {"zh-Hant-HK;q=0.8, en;q=0.5", Lang::Zh},
      {"fr-CA", Lang::Fr},
      {"ar-EG,ar;q=0.9,en;q=0.8", Lang::Ar},
      {"ja_JP", Lang::Ja},
      {"pt-BR, ru;q=0.3, it;q=0.2", Lang::Ru},
      {"it ; q=0.7 , fr;q=0.71", Lang::Fr},
      {"fr;q=1.5, ja;q=0.1", Lang::Ja},  // a weight past 1 is no weight
      {"ru;q=abc, it;q=0.1", Lang::It},
      {"ar;level=1;q=0.4, ko;q=0.3", Lang::Ar},
      {"*, ja;q=0.2", Lang::Ja},
      {";;,,q=", Lang::En},
  };
  for (const auto& c : cases) EXPECT_EQ(PickLanguage(c.header), c.lang) << c.header;
}

TEST_F(PagesTest, UnknownReportsAndPathsGet404Pages) {
  Add(SampleReport(1));
  const std::string paths[] = {
      "/?report=" + NewReportId(),  // well formed, never given out
      "/?report=",
      "/?report=..%2F..%2Fetc%2Fpasswd",
      "/?report=%27%20OR%201%3D1%20--",
      "/?report=" + std::string(3000, 'A'),
      "/nothing",
      "/entry/disk/x",
      "/entry/hkcu",
  };
  for (const auto& path : paths) {
    auto page = Fetch(path, "ko");
    ASSERT_TRUE(page) << path;
    EXPECT_EQ(page->status, 404) << path;
    EXPECT_TRUE(Has(page->body, "<h1>찾을 수 없음</h1>")) << path;
  }
  auto home = Fetch("/");
  ASSERT_TRUE(home);
  EXPECT_EQ(home->status, 200);
}

TEST_F(PagesTest, EntryPageShowsFiguresOnlyOnceFiveUsersHaveIt) {
  auto withEntry = [](const std::string& item, SwitchState state) {
    UsageReport report = SampleReport(4);  // no startup list of its own
    report.startups = {{item, "HKCU", state}, {"Other", "SERV", SwitchState::Unknown}};
    return report;
  };
  const std::string run = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\";
  for (int u = 1; u <= 4; ++u) Add(withEntry(run + "Updater", SwitchState::Unknown), "U" + std::to_string(u));
  auto four = Fetch("/entry/hkcu/updater");
  ASSERT_TRUE(four);
  EXPECT_TRUE(Has(four->body, "Fewer than 5 users have reported this entry, so no figures are shown."));
  EXPECT_FALSE(Has(four->body, "<dd>"));
  EXPECT_FALSE(Has(four->body, "Run\\Updater"));
  EXPECT_FALSE(Has(four->body, "<svg"));

  Add(withEntry(run + "Updater", SwitchState::Off), "U5");
  Add(withEntry(run + "UPDATER", SwitchState::On), "U1");
  Add(withEntry(run + "Updater2", SwitchState::Off), "U6");
  Add(SampleReport(4), "U7");
  auto page = Fetch("/entry/hkcu/updater");
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  const std::string& html = page->body;
  EXPECT_TRUE(Has(html, "<dt>Seen in</dt><dd>6 reports</dd>")) << html;
  EXPECT_TRUE(Has(html, "<dt>Users</dt><dd>5</dd>"));
  EXPECT_TRUE(Has(html, "<dt>Users with it (last 30 days)</dt><dd>83% (5 of 6 users)</dd>"));
  EXPECT_TRUE(Has(html, "<dt>Switched off (Disable)</dt><dd>1 of 2 reports</dd>"));
  EXPECT_TRUE(Has(html, "<dt>First seen</dt><dd>May 1, 2024</dd>"));
  EXPECT_TRUE(Has(html, "Counted from the reports of the last 12 weeks, since Feb 8, 2024;"));
  EXPECT_TRUE(Has(html, "<svg class=\"weekly\""));
  EXPECT_TRUE(Has(html, "<title>6 reports</title>"));
  EXPECT_TRUE(Has(html, "Run\\Updater</bdi></td><td class=\"count\">5 users</td>"
                        "<td class=\"count\">5 reports</td>"));
  // "Run\UPDATER" came from one user: counted, not shown.
  EXPECT_FALSE(Has(html, "Run\\UPDATER"));
  EXPECT_TRUE(Has(html, "1 more target, seen by fewer than 5 users, is not shown."));

  // Upper case in the address finds the same entry; the browser sends the
  // Korean name percent-encoded.
  for (int u = 1; u <= 5; ++u) Add(withEntry(run + "한글 도구", SwitchState::Unknown), "K" + std::to_string(u));
  auto korean = Fetch("/entry/HKCU/%ED%95%9C%EA%B8%80%20%EB%8F%84%EA%B5%AC", "ko");
  ASSERT_TRUE(korean);
  EXPECT_TRUE(Has(korean->body, "<h1><bdi>한글 도구</bdi></h1>"));
  EXPECT_TRUE(Has(korean->body, "<dd>5건</dd>"));
  EXPECT_TRUE(Has(korean->body, "<dt>사용안함</dt><dd>알 수 없음</dd>"));
  EXPECT_TRUE(Has(korean->body, "(11명 중 5명)"));

  auto unseen = Fetch("/entry/file/never.lnk");
  ASSERT_TRUE(unseen);
  EXPECT_EQ(unseen->status, 200);
  EXPECT_TRUE(Has(unseen->body, "No report of the last 12 weeks has listed this entry."));
}

TEST_F(PagesTest, EveryLanguageHasItsPagesDirectionAndPlurals) {
  std::string id = Add(SampleReport(2));
  struct Case {
    const char* header;
    const char* html;   // the document's language and direction
    const char* title;  // the report page's heading
  } cases[] = {
      {"ko-KR", "<html lang=\"ko\" dir=\"ltr\">", "<h1>정리 보고서</h1>"},
      {"en-GB", "<html lang=\"en\" dir=\"ltr\">", "<h1>Cleaning report</h1>"},
      {"ja", "<html lang=\"ja\" dir=\"ltr\">", "<h1>クリーンのレポート</h1>"},
      {"zh-TW", "<html lang=\"zh-Hans\" dir=\"ltr\">", "<h1>清理报告</h1>"},
      {"ru-RU", "<html lang=\"ru\" dir=\"ltr\">", "<h1>Отчёт об очистке</h1>"},
      {"it-CH", "<html lang=\"it\" dir=\"ltr\">", "<h1>Rapporto della pulizia</h1>"},
      {"fr-CA", "<html lang=\"fr\" dir=\"ltr\">", "<h1>Rapport de nettoyage</h1>"},
      {"ar-EG", "<html lang=\"ar\" dir=\"rtl\">", "<h1>تقرير التنظيف</h1>"},
  };
  for (const auto& c : cases) {
    for (const std::string& path : {"/?report=" + id, std::string("/entry/serv/spooler"),
                                     std::string("/"), std::string("/nothing")}) {
      auto page = Fetch(path, c.header);
      ASSERT_TRUE(page) << c.header << path;
      EXPECT_TRUE(Has(page->body, c.html)) << c.header << path;
      EXPECT_TRUE(Has(page->body, "<script src=\"/local-time.js\" defer></script>"));
    }
    auto report = Fetch("/?report=" + id, c.header);
    EXPECT_TRUE(Has(report->body, c.title)) << c.header;
  }

  // The reader's language's plural forms and numbers, through ICU.
  struct Plural {
    Lang lang;
    int64_t count;
    const char* said;
  } plurals[] = {
      {Lang::En, 1, "1 report"},          {Lang::En, 1000, "1,000 reports"},
      {Lang::Ru, 1, "1 отчёт"},           {Lang::Ru, 3, "3 отчёта"},
      {Lang::Ru, 5, "5 отчётов"},         {Lang::Ru, 21, "21 отчёт"},
      {Lang::Ar, 1, "تقرير واحد"},        {Lang::Ar, 2, "تقريران"},
      {Lang::Fr, 0, "0 rapport"},         {Lang::Fr, 2, "2 rapports"},
      {Lang::It, 1, "1 rapporto"},        {Lang::Ko, 12345, "12,345건"},
      {Lang::Fr, 12345, "12\u202F345 rapports"},
  };
  for (const auto& p : plurals)
    EXPECT_EQ(Say(p.lang, Text::Reports, {{"count", p.count}}), p.said) << p.count;

  EXPECT_EQ(FormatBytes(Lang::En, 1536ll << 20), "1.5 GB");
  EXPECT_EQ(FormatBytes(Lang::Fr, 1536ll << 20), "1,5\u202FGo");
  EXPECT_EQ(FormatBytes(Lang::En, 512ll << 20), "512 MB");
  EXPECT_EQ(FormatPercent(Lang::En, 1, 2000), "<0.1%");
  EXPECT_EQ(FormatPercent(Lang::En, 63, 1000), "6.3%");
  EXPECT_EQ(FormatPercent(Lang::Fr, 63, 1000), "6,3\u00A0%");
  EXPECT_EQ(FormatPercent(Lang::En, 5, 0), "0%");
  EXPECT_EQ(FormatDay(Lang::Ja, 19844), "2024年5月1日");
}

TEST_F(PagesTest, TimesAreUtcWithoutScriptAndTheScriptIsAllowed) {
  std::string id = Add(SampleReport(1));
  auto page = Fetch("/?report=" + id, "en");
  ASSERT_TRUE(page);
  EXPECT_TRUE(Has(page->body, "Received: <time datetime=\"2024-05-01T12:51:30Z\" data-local=\"en-u-nu-latn\">"
                              "May 1, 2024, 12:51\u202FPM UTC</time>"))
      << page->body;
  std::string policy = page->get_header_value("Content-Security-Policy");
  EXPECT_TRUE(Has(policy, "script-src 'self'")) << policy;
  EXPECT_FALSE(Has(policy, "unsafe-eval"));

  auto script = Fetch("/local-time.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_TRUE(Has(script->body, "Intl.DateTimeFormat"));
  // Arabic pages write Arabic-Indic digits; the browser is told to as well.
  EXPECT_TRUE(Has(Fetch("/?report=" + id, "ar")->body, "data-local=\"ar-u-nu-arab\""));
}

TEST_F(PagesTest, ErrorPagesSpeakTheReadersLanguage) {
  auto missing = Fetch("/nothing", "ja");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_TRUE(Has(missing->body, "<h1>見つかりません</h1>"));
  EXPECT_TRUE(Has(RenderError(503, Lang::Ru), "<h1>Сервис занят</h1>"));
  EXPECT_TRUE(Has(RenderError(500, Lang::It), "<h1>Si è verificato un errore.</h1>"));
  // The program's table has no Arabic line for its error message.
  EXPECT_TRUE(Has(RenderError(500, Lang::Ar), "<h1>حدث خطأ.</h1>"));
}

TEST_F(PagesTest, FormattersKeptPerThreadAgreeAcrossThreads) {
  auto sample = [] {
    std::string text;
    for (size_t l = 0; l < kLangCount; ++l) {
      Lang lang = static_cast<Lang>(l);
      text += FormatBytes(lang, 123456789) + FormatDay(lang, 20000) + FormatTime(lang, kReceived) +
              Say(lang, Text::ShareOfCount, {{"share", "5%"}, {"users", 7}, {"of", 140}});
    }
    return text;
  };
  const std::string expected = sample();
  std::atomic<int> differing{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i)
        if (sample() != expected) ++differing;
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(differing.load(), 0);
}

std::string Repeat(const std::string& text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

// Reports the service takes (within 4 MiB and 30,000 records) built to make
// the page as large as they can: the longest values of a byte that escaping
// grows fourfold, and the most records.
TEST_F(PagesTest, HugeHostileReportsRenderBoundedPagesWithCountsOfTheRest) {
  const std::string lts(1000, '<');
  UsageReport longValues = SampleReport(4);
  longValues.processes.clear();
  const ProcessOutcome outcomes[] = {ProcessOutcome::Ended, ProcessOutcome::Kept,
                                     ProcessOutcome::StillRunning};
  for (int i = 0; i < 2400; ++i)
    longValues.processes.push_back({lts + std::to_string(i), outcomes[i % 3]});
  for (int i = 0; i < 500; ++i) {
    longValues.startups.push_back({"C:\\" + lts + std::to_string(i), "FILE", SwitchState::Unknown});
    longValues.installs.push_back({"AhnLab " + lts + std::to_string(i), "<<<<"});
  }
  UsageReport manyRecords = SampleReport(4);
  manyRecords.processes.clear();
  for (int i = 0; i < 27000; ++i)
    manyRecords.processes.push_back({"p" + std::to_string(i) + ".exe", outcomes[i % 3]});
  for (int i = 0; i < 1400; ++i) {
    manyRecords.startups.push_back({"C:\\s" + std::to_string(i), "FILE", SwitchState::Unknown});
    manyRecords.installs.push_back({"Program " + std::to_string(i), "P"});
  }

  struct Case {
    const char* name;
    const UsageReport& report;
    const char* processesLeft;  // each group's "more" line
    const char* startupsLeft;
  } cases[] = {
      {"long values", longValues, "", ""},
      {"many records", manyRecords, "8,800 more are not shown.", "1,200 more are not shown."},
  };
  for (const auto& c : cases) {
    auto page = Fetch("/?report=" + Add(c.report), "en");
    ASSERT_TRUE(page) << c.name;
    ASSERT_EQ(page->status, 200) << c.name;
    const std::string& html = page->body;
    EXPECT_LT(html.size(), 1u << 20) << c.name;
    std::string closed = Part(html, "id=\"closed\"", "</div></div>");
    EXPECT_TRUE(Has(closed, "<p class=\"more\">")) << c.name;
    EXPECT_TRUE(Has(closed, c.processesLeft)) << c.name;
    EXPECT_TRUE(Has(Part(html, "id=\"startups\"", "</section>"), c.startupsLeft)) << c.name;
    EXPECT_TRUE(Has(Part(html, "id=\"installs\"", "</section>"), "<p class=\"more\">")) << c.name;
    // A long value shows its start, shortened.
    EXPECT_FALSE(Has(html, Repeat("&lt;", kMaxCellChars + 1))) << c.name;
  }
  auto page = Fetch("/?report=" + Add(longValues), "en");
  EXPECT_TRUE(Has(page->body, ">" + Repeat("&lt;", kMaxCellChars - 1) + "&lt;\xE2\x80\xA6</bdi></td>"));

  // A report of ordinary size shows every row and no such line.
  auto small = Fetch("/?report=" + Add(SampleReport(2)), "en");
  ASSERT_TRUE(small);
  EXPECT_FALSE(Has(small->body, "class=\"more\""));
}

TEST(ShortenTest, CutsAtCharactersAndBoundsStrayBytes) {
  const std::string dots = "\xE2\x80\xA6";
  struct Case {
    std::string text;
    size_t max;
    std::string shown;
  } cases[] = {
      {"", 3, ""},
      {"abc", 3, "abc"},
      {"abcd", 3, "abc" + dots},
      {"한글도구", 2, "한글" + dots},           // three bytes a character
      {"a😀b", 2, "a😀" + dots},               // four
      {"\xC3" + std::string(40, '\x80'), 2,
       "\xC3" + std::string(7, '\x80') + dots},  // four bytes a character at most
  };
  for (const auto& c : cases) EXPECT_EQ(Shorten(c.text, c.max), c.shown) << c.text;
}

TEST(IdsTest, IdsAreUnguessableShapeAndNeverRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 20000; ++i) {
    std::string id = NewReportId();
    ASSERT_TRUE(IsReportId(id)) << id;
    ASSERT_TRUE(seen.insert(id).second) << id;
  }
  EXPECT_FALSE(IsReportId(""));
  EXPECT_FALSE(IsReportId(std::string(24, '/')));
  EXPECT_FALSE(IsReportId(NewReportId() + "A"));
}

}  // namespace
}  // namespace tidora::server::test
