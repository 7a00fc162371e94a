#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "service/Service.h"
#include "service/Update.h"
#include "system/Handles.h"
#include "system/Registry.h"
#include "system/Strings.h"
#include "system/Sync.h"
#include "system/Windows.h"
#include "tests/TestSupport.h"
#include "tests/service/LoopbackServer.h"
#include "version.h"

using namespace tidora;
using nlohmann::json;
using tidora::test::HeaderNames;
using tidora::test::HeaderOf;
using tidora::test::TLoopbackServer;
using tidora::test::TUserHive;

namespace {

// The build's version, which the test programs carry in the program's version
// resource as tidora.exe does: what the service is told must be that one.
const std::wstring kVersion = L"" TIDORA_VERSION_TEXT;

// Points the service at the loopback server and the user hive at a key of the
// test's own; records what would be opened, shown and called back.
class UpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Server.Ready()) << Server.Failure();
        Service = ServiceAt(Server.Url(L""));
        Service.Language = L"it";
        Service.RetryPause = [this] { ++Pauses; };
        Platform.ShellOpen = [this](const std::wstring& Target) { Opened.push_back(Target); };
        Windows.UpdateDialog = [this](const std::wstring& Data, int Offset) {
            Dialogs.push_back(Data);
            return DialogAnswer;
        };
        Windows.ShowUpdateStatus = [this](const std::wstring& URL) { Statuses.push_back(URL); };
    }

    // Runs the whole conversation and waits (serving hand-overs) for its callback.
    bool RunCheck(bool& Accepted, std::wstring& Data) {
        UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        bool called = false;
        CheckUpdate(
            Service, Platform, Windows,
            [&](bool accepted, const std::wstring& data) {
                EXPECT_TRUE(IsMainThread());
                called = true;
                Accepted = accepted;
                Data = data;
                SetEvent(done.get());
            },
            0);
        return WaitServing(done.get(), 60000) == WAIT_OBJECT_0 && called;
    }

    void ClearRecords() {
        Opened.clear();
        Dialogs.clear();
        Statuses.clear();
    }

    TUserHive Hive;
    TLoopbackServer Server;
    std::vector<std::wstring> Opened, Dialogs, Statuses;
    bool DialogAnswer = false;
    std::atomic<int> Pauses{0};
    TService Service;
    TPlatform Platform = RealPlatform();
    TUpdateHooks Windows;
};

TEST_F(UpdateTest, InitRequestCarriesTheServiceHeadersInOrderAndReadsAnyReplyAsUtf8) {
    // The status is not looked at, and the body is UTF-8 whatever it declares.
    Server.Route("/api.init.php", {{"status", 500},
                                   {"text", "{\"notice\":\"\xED\x95\x9C\"}"},
                                   {"headers", {{"Content-Type", "text/html; charset=euc-kr"}}}});
    std::wstring reply = L"untouched";
    ASSERT_TRUE(RequestService(Service, TServiceCall::Init, reply));
    EXPECT_EQ(reply, L"{\"notice\":\"\uD55C\"}");

    json requests = Server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const json& request = requests[0];
    EXPECT_EQ(request["method"], "GET");
    EXPECT_EQ(request["target"], "/api.init.php");
    EXPECT_EQ(HeaderOf(request, "User-Agent"), "Mozilla/5.0 (Windows NT 10.0; Win64; x64)");
    std::vector<std::string> service;
    for (const std::string& name : HeaderNames(request))
        if (name.rfind("User-", 0) == 0 && name != "User-Agent") service.push_back(name);
    EXPECT_EQ(service, (std::vector<std::string>{"User-Version", "User-Language", "User-Debug", "User-Union"}));
    EXPECT_EQ(HeaderOf(request, "User-Version"), WideToUtf8(kVersion));
    EXPECT_EQ(HeaderOf(request, "User-Language"), "it");
    EXPECT_EQ(HeaderOf(request, "User-Debug"), "false");
    EXPECT_EQ(HeaderOf(request, "User-Union").size(), 32u);
    EXPECT_EQ(HeaderOf(request, "User-Union"), WideToUtf8(GetUserID()));

    // A user id the registry could not give is sent empty, not left out.
    ASSERT_TRUE(RequestService(Service, {{L"User-Version", L"0.0.0.0"}, {L"User-Union", L""}}, reply));
    const json last = Server.Requests().back();
    const std::vector<std::string> names = HeaderNames(last);
    EXPECT_NE(std::find(names.begin(), names.end(), "User-Union"), names.end());
    EXPECT_EQ(HeaderOf(last, "User-Union"), "");

    // No response at all: false, and the reply is left alone.
    Service.URL = L"http://127.0.0.1:" + std::to_wstring(test::UnusedPort());
    reply = L"untouched";
    EXPECT_FALSE(RequestService(Service, TServiceCall::Init, reply));
    EXPECT_EQ(reply, L"untouched");
}

TEST_F(UpdateTest, HoldNoticeSendsOnlyTheVersionAndTheCommand) {
    Server.Route("/api.init.php", {{"text", "{}"}});
    StartHoldNotice(Service);
    json requests;
    for (int i = 0; i < 200 && requests.empty(); ++i) {
        Sleep(25);
        requests = Server.Requests();
    }
    ASSERT_EQ(requests.size(), 1u);
    const json& request = requests[0];
    EXPECT_EQ(request["target"], "/api.init.php");
    EXPECT_EQ(HeaderOf(request, "User-Agent"), "Mozilla/5.0 (Windows NT 10.0; Win64; x64)");
    EXPECT_EQ(HeaderOf(request, "User-Version"), WideToUtf8(kVersion));
    EXPECT_EQ(HeaderOf(request, "User-Command"), "hold");
    for (const char* absent : {"User-Language", "User-Debug", "User-Union"})
        EXPECT_EQ(HeaderOf(request, absent), "") << absent;
}

TEST_F(UpdateTest, WithTheServiceDownTheCallbackRunsAfterTheSixthFailedAttempt) {
    Service.URL = L"http://127.0.0.1:" + std::to_wstring(test::UnusedPort());
    bool accepted = true;
    std::wstring data = L"x";
    ASSERT_TRUE(RunCheck(accepted, data));
    EXPECT_EQ(Pauses.load(), 6);
    EXPECT_FALSE(accepted);
    EXPECT_EQ(data, L"");
    EXPECT_TRUE(Dialogs.empty());
    EXPECT_TRUE(Statuses.empty());
    EXPECT_TRUE(Opened.empty());
}

// The attempts send the headers built before the first: a user id that
// changes between them is not read again.
TEST_F(UpdateTest, EveryAttemptSendsTheHeadersBuiltBeforeTheFirst) {
    Server.Route("/api.init.php", json::array({{{"drop", true}, {"times", 2}}, {{"text", "{}"}}}));
    const std::string id = WideToUtf8(GetUserID());
    ASSERT_EQ(id.size(), 32u);
    Service.RetryPause = [this] {
        const std::wstring changed = L"changed after attempt " + std::to_wstring(++Pauses);
        EXPECT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Quenby", L"QUID", REG_SZ, changed.c_str(),
                                  static_cast<DWORD>((changed.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    };
    bool accepted = true;
    std::wstring data;
    ASSERT_TRUE(RunCheck(accepted, data));
    EXPECT_EQ(data, L"{}");
    EXPECT_EQ(Pauses.load(), 2);
    EXPECT_EQ(GetUserID(), L"changed after attempt 2");

    const json requests = Server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const json& request : requests) {
        EXPECT_EQ(HeaderOf(request, "User-Union"), id);
        EXPECT_EQ(HeaderOf(request, "User-Version"), WideToUtf8(kVersion));
        EXPECT_EQ(HeaderOf(request, "User-Language"), "it");
    }
}

TEST_F(UpdateTest, ThePromptStatusLineAndCallbackFollowTheReply) {
    struct TCase {
        const char* Reply;
        bool Answer;  // the user's choice in the prompt
        bool Prompted;
        std::vector<std::wstring> Opened, Statuses;
        bool Accepted;
    };
    const TCase cases[] = {
        // Yes opens the (unescaped) address and ends in true; No opens nothing.
        {R"({"update":"https:\/\/example.com\/new.exe","notify":"https://example.com/n"})", true, true,
         {L"https://example.com/new.exe"}, {L"https://example.com/n"}, true},
        {R"({"update":"https://example.com/new.exe"})", false, true, {}, {}, false},
        // A notice alone shows no prompt.
        {R"({"info":{"style":"note","text":"t","url":"https://example.com/i"},"notify":"http://example.com/s"})", true,
         false, {}, {L"http://example.com/s"}, false},
        // Addresses the shell must not be handed are never offered.
        {R"({"update":"file:///C:/Windows/System32/calc.exe","notify":"C:\\x.exe"})", true, false, {}, {}, false},
        {R"x({"update":"javascript:alert(1)","notify":"https://example.com/a b"})x", true, false, {}, {}, false},
        // Not JSON at all: nothing shown, the callback still gets the text.
        {"<html>maintenance</html>", true, false, {}, {}, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Reply);
        ClearRecords();
        Server.Route("/api.init.php", {{"text", c.Reply}});
        DialogAnswer = c.Answer;
        bool accepted = !c.Accepted;
        std::wstring data;
        ASSERT_TRUE(RunCheck(accepted, data));
        EXPECT_EQ(data, Utf8ToWide(c.Reply));
        EXPECT_EQ(accepted, c.Accepted);
        EXPECT_EQ(Dialogs, c.Prompted ? std::vector<std::wstring>{Utf8ToWide(c.Reply)} : std::vector<std::wstring>{});
        EXPECT_EQ(Opened, c.Opened);
        EXPECT_EQ(Statuses, c.Statuses);
    }
    EXPECT_EQ(Pauses.load(), 0);
}

TEST(UpdateReply, CutsValuesAndTheNoticeOutOfACompactReply) {
    const std::wstring reply =
        LR"({"UPDATE":"https:\/\/x.example\/a\"b","notify":"","info":{"style":"hold","text":"\uD55C \"q\"",)"
        LR"("flag":"top,stayontop","url":"https:\/\/x.example\/i"},"url":"outside","spaced": "v"})";
    EXPECT_EQ(ReplyValue(reply, L"update"), L"https://x.example/a\"b");  // the tag ignores case
    EXPECT_EQ(ReplyValue(reply, L"notify"), L"");
    EXPECT_EQ(ReplyValue(reply, L"missing"), L"");
    EXPECT_EQ(ReplyValue(reply, L"spaced"), L"");  // no white space after the colon
    const TUpdateNotice notice = ReplyNotice(reply);
    EXPECT_EQ(notice.Style, L"hold");
    EXPECT_EQ(notice.Text, L"\uD55C \"q\"");
    EXPECT_EQ(notice.Flag, L"top,stayontop");
    EXPECT_EQ(notice.Url, L"https://x.example/i");  // the member of "info", not the later one
    // Members are looked for only inside "info", up to its first "}".
    const TUpdateNotice none = ReplyNotice(LR"({"style":"hold","info":{"text":"a}b","url":"u"}})");
    EXPECT_EQ(none.Style, L"");
    EXPECT_EQ(none.Text, L"");
    EXPECT_EQ(none.Url, L"");
}

} // namespace
