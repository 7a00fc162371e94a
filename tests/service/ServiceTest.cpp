// The service client's own parts: where an entry's page lives, the user id
// and the version every request carries.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "service/Service.h"
#include "system/Registry.h"
#include "system/Strings.h"
#include "tests/TestSupport.h"
#include "version.h"

using namespace tidora;
using tidora::test::TUserHive;

namespace {

// The build's version, which the test programs carry in the program's version
// resource as tidora.exe does.
const std::wstring kVersion = L"" TIDORA_VERSION_TEXT;

TEST(EntryPagePath, NamesAreLowerCasedAndPercentEncoded) {
    const std::pair<std::pair<const wchar_t*, const wchar_t*>, const wchar_t*> cases[] = {
        {{L"SERV", L"Spooler"}, L"/entry/serv/spooler"},
        {{L"FILE", L"C:\\Users\\Me\\Startup\\Example.LNK"}, L"/entry/file/example.lnk"},
        {{L"HKLM", L"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\My App"}, L"/entry/hklm/my%20app"},
        {{L"HKCU", L"HKCU\\Run\\a#b?c%d&e=f/g+h"}, L"/entry/hkcu/a%23b%3Fc%25d%26e%3Df%2Fg%2Bh"},
        {{L"HKCU", L"HKCU\\Run\\x:Tail-._~"}, L"/entry/hkcu/tail-._~"},
        // Letters outside ASCII keep their case, as UTF-8 bytes.
        {{L"HKLM", L"HKLM\\Run\\\uD55C\u00C4"}, L"/entry/hklm/%ED%95%9C%C3%84"},
        {{L"SCHE", L"\\Update Task"}, L"/entry/sche/update%20task"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EntryPagePath(c.first.first, c.first.second), c.second) << testing::PrintToString(c.first.second);
}

std::wstring StoredUserID() {
    return TReg::ReadString(HKEY_CURRENT_USER, L"Software\\Quenby", L"QUID", L"");
}

TEST(UserID, IsWrittenOnceOnFirstUseAndKeptAfterwards) {
    TUserHive hive;
    ASSERT_EQ(StoredUserID(), L"");
    const std::wstring id = GetUserID();
    // 8 hex digits, yymmdd, 4 hex digits, hhnnss, 8 hex digits.
    EXPECT_TRUE(std::regex_match(WideToUtf8(id), std::regex("[0-9A-F]{8}[0-9]{6}[0-9A-F]{4}[0-9]{6}[0-9A-F]{8}")))
        << WideToUtf8(id);
    EXPECT_EQ(StoredUserID(), id);
    EXPECT_EQ(GetUserID(), id);
    // An id that is already there is used as it is, whatever its form.
    TReg::WriteString(HKEY_CURRENT_USER, L"Software\\Quenby", L"QUID", L"kept-as-is");
    EXPECT_EQ(GetUserID(), L"kept-as-is");
}

TEST(UserID, TwoThreadsReachingTheFirstUseTogetherShareOneId) {
    for (int round = 0; round < 20; ++round) {
        TUserHive hive;
        std::atomic<bool> go{false};
        std::vector<std::wstring> ids(8);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < ids.size(); ++i)
            threads.emplace_back([&, i] {
                while (!go.load()) std::this_thread::yield();
                ids[i] = GetUserID();
            });
        go.store(true);
        for (auto& t : threads) t.join();
        const std::wstring stored = StoredUserID();
        ASSERT_EQ(stored.size(), 32u);
        for (const std::wstring& id : ids) EXPECT_EQ(id, stored);
    }
}

TEST(UserID, NewIdsCarryTheLocalDateAndTime) {
    SYSTEMTIME before{};
    GetLocalTime(&before);
    const std::wstring id = NewUserID();
    ASSERT_EQ(id.size(), 32u);
    wchar_t date[8];
    swprintf(date, 8, L"%02u%02u%02u", before.wYear % 100, before.wMonth, before.wDay);
    EXPECT_EQ(id.substr(8, 6), date);
    const int seconds = std::stoi(id.substr(18, 2)) * 3600 + std::stoi(id.substr(20, 2)) * 60 + std::stoi(id.substr(22, 2));
    const int then = before.wHour * 3600 + before.wMinute * 60 + before.wSecond;
    EXPECT_LE(then, seconds);
    EXPECT_LE(seconds - then, 2);
    EXPECT_NE(NewUserID(), id);
}

TEST(AppVersion, FormatsTheFileVersionOfTheProgram) {
    EXPECT_EQ(GetAppVersion(L"%d.%d.%d.%d"), kVersion);
    const std::wstring major = std::to_wstring(TIDORA_VERSION_MAJOR);
    EXPECT_EQ(GetAppVersion(L"v%d-%d (%%)"), L"v" + major + L"-" + std::to_wstring(TIDORA_VERSION_MINOR) + L" (%)");
    // Anything but "%d" is text, never a format for printf.
    EXPECT_EQ(GetAppVersion(L"%s %n %d"), L"%s %n " + major);
}

} // namespace
