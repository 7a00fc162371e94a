#pragma once
// The one client of the maker's web service: where it lives, the service
// headers each call carries, and the transport every call goes through: the
// start-up conversation's init request and hold notice, and the usage report.
// The address is fixed when the program is built (CMake cache variable
// TIDORA_SERVICE_URL); scheme, host and port all come from it.
#include <functional>
#include <string>

#include "service/Transport.h"

namespace tidora {

constexpr wchar_t kInitPath[] = L"/api.init.php";
constexpr wchar_t kReportPath[] = L"/report.php";
constexpr wchar_t kReportPagePath[] = L"/?report=";
constexpr wchar_t kEntryPagePath[] = L"/entry/";

// Where the conversation and the usage report go, in which language the user
// reads, and how a failed update check waits. The main window holds one and
// hands it to what talks to the service; tests point it at a server of their
// own.
struct TService {
    // Scheme, host and optional port, without a trailing slash.
    std::wstring URL;
    // The user's two-letter language, as the init request tells it.
    std::wstring Language;
    // The wait after a failed attempt of the update check.
    std::function<void()> RetryPause;

    // The full address of Path (which starts with "/") on the service host.
    std::wstring Address(const std::wstring& Path) const { return URL + Path; }
};

// The address the program was built with; a failed attempt waits 10 s.
TService BuiltInService();
// The same with another address (trailing slashes dropped).
TService ServiceAt(const std::wstring& URL);

// What the program asks of the service: the update check at start, the hold
// notice, and the usage report.
enum class TServiceCall { Init, Hold, Report };

// The service headers of a call, in the order they are sent: the version
// always; the init request adds the language, the debug flag and the user id,
// the hold notice the command "hold", the report the user id.
THeaderList ServiceHeaders(const TService& Service, TServiceCall Call);

// One GET of the init endpoint with the headers of Call (Init or Hold) and the
// short user agent. True when any response arrived (its status is not looked
// at); Reply is its body as UTF-8 text. On failure Reply is left alone.
bool RequestService(const TService& Service, TServiceCall Call, std::wstring& Reply);
// The same with headers of the caller's own.
bool RequestService(const TService& Service, const THeaderList& Headers, std::wstring& Reply);

// Posts a body as JSON to URL through THTTP with the report's service headers
// (a GET when the body is empty) and returns the reply text, or the
// transport's error text when none came.
std::wstring PostJson(const std::wstring& URL, const std::wstring& Body);
// The same with a body already in UTF-8, sent without a copy.
std::wstring PostJson(const std::wstring& URL, const std::string& Utf8Body);
// The same with a body of Size bytes that Writer hands over in pieces.
std::wstring PostJson(const std::wstring& URL, size_t Size, const TBodyWriter& Writer);

// The user id, created on first use and kept under HKCU\Software\Quenby as
// "QUID"; "" when the registry cannot be used. Safe on any thread.
std::wstring GetUserID();
// A new id: 32 characters of random hexadecimal digits, the date and the time.
std::wstring NewUserID();

// The version of the program's own file with Format's "%d"s filled in as
// major, minor, release and build; "0.0.0.0" when it has none.
std::wstring GetAppVersion(const std::wstring& Format);

// The path of the service's page about an entry: "/entry/", the source and the
// name the entry has in it (the text of Target after its last backslash or
// colon), lower-cased in ASCII; the name percent-encoded, so that a space,
// "#", "?", "%" or a letter outside ASCII stays part of it.
std::wstring EntryPagePath(const std::wstring& From, const std::wstring& Target);

} // namespace tidora
