#include "service/Update.h"

#include <windows.h>

#include <thread>

#include "service/Service.h"
#include "system/Strings.h"
#include "system/Sync.h"
#include "system/Windows.h"

namespace tidora {
namespace {

constexpr int kAttempts = 6;

// The UI step of the conversation: prompt, status line, callback.
void FinishUpdate(const TPlatform& Platform, const TUpdateHooks& Windows, const TUpdateProc& AProc,
                  int DialogOffset, const std::wstring& Data) {
    bool accepted = false;
    const std::wstring update = ReplyValue(Data, L"update");
    // Yes would only open the address; an address the shell must not be
    // handed makes the prompt pointless, so none is shown.
    if (IsWebAddress(update) && Windows.UpdateDialog && Windows.UpdateDialog(Data, DialogOffset)) {
        ShellOpenUrl(update, Platform);
        accepted = true;
    }
    const std::wstring notify = ReplyValue(Data, L"notify");
    if (IsWebAddress(notify) && Windows.ShowUpdateStatus) Windows.ShowUpdateStatus(notify);
    if (AProc) AProc(accepted, Data);
}

} // namespace

void CheckUpdate(const TService& Service, const TPlatform& Platform, TUpdateHooks Windows, TUpdateProc AProc,
                 int DialogOffset) {
    // The thread keeps copies: it may outlive whoever started it.
    std::thread([Service, Platform, Windows = std::move(Windows), AProc = std::move(AProc), DialogOffset] {
        try {
            // Built once: every attempt tells the service the same, and a
            // retry reads neither the registry nor the version resource again.
            const THeaderList headers = ServiceHeaders(Service, TServiceCall::Init);
            std::wstring data;
            for (int attempt = 0; attempt < kAttempts; ++attempt) {
                std::wstring reply;
                if (RequestService(Service, headers, reply)) {
                    data = std::move(reply);
                    break;
                }
                if (Service.RetryPause) Service.RetryPause();
            }
            Synchronize([&] { FinishUpdate(Platform, Windows, AProc, DialogOffset, data); });
        } catch (...) {
            // A thread of its own has nobody to report to; the program goes on.
        }
    }).detach();
}

void StartHoldNotice(const TService& Service) {
    std::thread([Service] {
        try {
            std::wstring ignored;
            RequestService(Service, TServiceCall::Hold, ignored);
        } catch (...) {
            // The notice is a courtesy to the service; failing it changes nothing.
        }
    }).detach();
}

std::wstring ReplyValue(const std::wstring& Data, const std::wstring& Key) {
    return JsonUnescape(ExtractBetween(Data, L"\"" + Key + L"\":\"", L"\""));
}

TUpdateNotice ReplyNotice(const std::wstring& Data) {
    const std::wstring info = ExtractBetween(Data, L"\"info\":{", L"}");
    return {ReplyValue(info, L"style"), ReplyValue(info, L"text"), ReplyValue(info, L"flag"), ReplyValue(info, L"url")};
}

} // namespace tidora
