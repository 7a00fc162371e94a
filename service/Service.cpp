#include "service/Service.h"

#include <windows.h>

#include <cstdio>
#include <random>
#include <vector>

#include "service/HTTP.h"
#include "system/Handles.h"
#include "system/Path.h"
#include "system/Registry.h"
#include "system/Strings.h"

#include "service_url.h"

namespace tidora {
namespace {

constexpr wchar_t kUserKey[] = L"Software\\Quenby";
constexpr wchar_t kUserValue[] = L"QUID";
constexpr wchar_t kServiceAgent[] = L"Mozilla/5.0 (Windows NT 10.0; Win64; x64)";

// Nothing in the program switches on the leak report at exit.
constexpr bool kDebugFlag = false;

// Locks without destructors: detached threads may still hold them while the
// process ends.
class TSrwGuard {
public:
    explicit TSrwGuard(SRWLOCK& Lock) : FLock(Lock) { AcquireSRWLockExclusive(&FLock); }
    ~TSrwGuard() { ReleaseSRWLockExclusive(&FLock); }
    TSrwGuard(const TSrwGuard&) = delete;
    TSrwGuard& operator=(const TSrwGuard&) = delete;

private:
    SRWLOCK& FLock;
};

SRWLOCK gUserIdLock = SRWLOCK_INIT;
SRWLOCK gRandomLock = SRWLOCK_INIT;

std::mt19937& Random() {
    // Seeded once, from the clock, the first time an id is made.
    static std::mt19937* generator = new std::mt19937(static_cast<unsigned>(GetTickCount64() ^ GetCurrentProcessId()));
    return *generator;
}

std::wstring Hex(unsigned Value, int Digits) {
    wchar_t buffer[16];
    swprintf(buffer, 16, L"%0*X", Digits, Value);
    return buffer;
}

std::wstring TwoDigits(unsigned Value) {
    wchar_t buffer[8];
    swprintf(buffer, 8, L"%02u", Value % 100);
    return buffer;
}

} // namespace

TService BuiltInService() {
    return ServiceAt(TIDORA_SERVICE_URL);
}

TService ServiceAt(const std::wstring& URL) {
    TService service;
    service.URL = URL;
    while (!service.URL.empty() && service.URL.back() == L'/') service.URL.pop_back();
    service.RetryPause = [] {
        for (int i = 0; i < 1000; ++i) Sleep(10);
    };
    return service;
}

std::wstring EntryPagePath(const std::wstring& From, const std::wstring& Target) {
    return std::wstring(kEntryPagePath) + PercentEncode(LowerCaseAscii(From)) + L"/" +
           PercentEncode(LowerCaseAscii(FileNamePart(Target)));
}

THeaderList ServiceHeaders(const TService& Service, TServiceCall Call) {
    THeaderList headers{{L"User-Version", GetAppVersion(L"%d.%d.%d.%d")}};
    switch (Call) {
    case TServiceCall::Init:
        headers.insert(headers.end(), {{L"User-Language", Service.Language},
                                       {L"User-Debug", kDebugFlag ? L"true" : L"false"},
                                       {L"User-Union", GetUserID()}});
        break;
    case TServiceCall::Hold: headers.push_back({L"User-Command", L"hold"}); break;
    case TServiceCall::Report: headers.push_back({L"User-Union", GetUserID()}); break;
    }
    return headers;
}

bool RequestService(const TService& Service, TServiceCall Call, std::wstring& Reply) {
    return RequestService(Service, ServiceHeaders(Service, Call), Reply);
}

bool RequestService(const TService& Service, const THeaderList& Headers, std::wstring& Reply) {
    TTransportClient client;
    client.SetHeader(L"User-Agent", kServiceAgent);
    for (const auto& header : Headers) client.SetHeader(header.first, header.second);
    TTransportRequest request;
    request.URL = Service.Address(kInitPath);
    TTransportResponse response;
    std::wstring error;
    if (!client.Execute(request, response, error)) return false;
    Reply = CodePageToWide(reinterpret_cast<const char*>(response.Body.data()), response.Body.size(), CP_UTF8);
    return true;
}

namespace {

// The report goes out as a browser's request does (THTTP's headers, then the
// service's), and its reply is read whatever its encoding or charset.
void SetReportHeaders(THTTP& Http) {
    for (const auto& header : ServiceHeaders(TService(), TServiceCall::Report))
        Http.SetCustomHeaders(header.first, header.second);
}

} // namespace

std::wstring PostJson(const std::wstring& URL, const std::wstring& Body) {
    return PostJson(URL, WideToUtf8(Body));
}

std::wstring PostJson(const std::wstring& URL, const std::string& Utf8Body) {
    THTTP http;
    SetReportHeaders(http);
    if (Utf8Body.empty()) return http.Get(URL);
    http.SetContentType(L"application/json");
    return http.Post(URL, Utf8Body);
}

std::wstring PostJson(const std::wstring& URL, size_t Size, const TBodyWriter& Writer) {
    THTTP http;
    SetReportHeaders(http);
    http.SetContentType(L"application/json");
    return http.Post(URL, Size, Writer);
}

std::wstring NewUserID() {
    unsigned first, second, third;
    {
        TSrwGuard guard(gRandomLock);
        std::uniform_int_distribution<unsigned> big(0, 2147483646u);
        std::uniform_int_distribution<unsigned> small(0, 0xFFFEu);
        first = big(Random());
        second = small(Random());
        third = big(Random());
    }
    SYSTEMTIME date{}, time{};
    GetLocalTime(&date);
    const std::wstring day = TwoDigits(date.wYear) + TwoDigits(date.wMonth) + TwoDigits(date.wDay);
    GetLocalTime(&time);
    const std::wstring clock = TwoDigits(time.wHour) + TwoDigits(time.wMinute) + TwoDigits(time.wSecond);
    return Hex(first, 8) + day + Hex(second, 4) + clock + Hex(third, 8);
}

std::wstring GetUserID() {
    // The update thread and the cleaning worker may both get here first; the
    // one id must be written once, not once each.
    TSrwGuard guard(gUserIdLock);
    UniqueHKey key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kUserKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE,
                        nullptr, key.put(), nullptr) != ERROR_SUCCESS)
        return {};
    LSTATUS status = RegQueryValueExW(key.get(), kUserValue, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_FILE_NOT_FOUND) {
        const std::wstring id = NewUserID();
        if (RegSetValueExW(key.get(), kUserValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(id.c_str()),
                           static_cast<DWORD>((id.size() + 1) * sizeof(wchar_t))) != ERROR_SUCCESS)
            return {};
    } else if (status != ERROR_SUCCESS) {
        return {};
    }
    return ReadStringDef(key.get(), kUserValue, L"");
}

std::wstring GetAppVersion(const std::wstring& Format) {
    unsigned parts[4] = {0, 0, 0, 0};
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (length == 0) {
            path.clear();
            break;
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    DWORD ignored = 0;
    DWORD size = path.empty() ? 0 : GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size) {
        std::vector<BYTE> data(size);
        VS_FIXEDFILEINFO* info = nullptr;
        UINT infoSize = 0;
        if (GetFileVersionInfoW(path.c_str(), 0, size, data.data()) &&
            VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &infoSize) && info &&
            infoSize >= sizeof(VS_FIXEDFILEINFO)) {
            parts[0] = HIWORD(info->dwFileVersionMS);
            parts[1] = LOWORD(info->dwFileVersionMS);
            parts[2] = HIWORD(info->dwFileVersionLS);
            parts[3] = LOWORD(info->dwFileVersionLS);
        }
    }
    // Only "%d" and "%%" are understood: a format is never handed to printf.
    std::wstring out;
    size_t next = 0;
    for (size_t i = 0; i < Format.size(); ++i) {
        if (Format[i] == L'%' && i + 1 < Format.size() && Format[i + 1] == L'd') {
            out += next < 4 ? std::to_wstring(parts[next++]) : L"";
            ++i;
        } else if (Format[i] == L'%' && i + 1 < Format.size() && Format[i + 1] == L'%') {
            out += L'%';
            ++i;
        } else {
            out += Format[i];
        }
    }
    return out;
}

} // namespace tidora
