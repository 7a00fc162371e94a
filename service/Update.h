#pragma once
// The start-up conversation with the web service (is there a newer version,
// a notice, additions to the protection lists) and the reading of its reply.
// It shows no window of its own: the update prompt and the status line
// (app/UpdateDialog) are the main window's, which hands them to CheckUpdate.
#include <functional>
#include <string>

#include "service/Service.h"
#include "system/Platform.h"

namespace tidora {

// Called once on the UI thread when the conversation ends: whether the user
// accepted the update (its address has then been opened) and the reply text,
// "" when none came.
using TUpdateProc = std::function<void(bool Accepted, const std::wstring& Data)>;

// What the main window supplies. Both run on the UI thread.
struct TUpdateHooks {
    // The update prompt for a reply; true when the user chose Yes. Unset: no
    // prompt, and the update is not taken.
    std::function<bool(const std::wstring& Data, int DialogOffset)> UpdateDialog;
    // Shows or updates the main window's status line pointing at URL.
    std::function<void(const std::wstring& URL)> ShowUpdateStatus;
};

// Starts the conversation with Service on its own thread and returns at once.
// Windows shows the prompt and the status line; an accepted update's address
// is opened through Platform. DialogOffset is subtracted from the prompt's
// layout distances.
void CheckUpdate(const TService& Service, const TPlatform& Platform, TUpdateHooks Windows, TUpdateProc AProc,
                 int DialogOffset);

// Sends the hold notice to Service once on its own thread; its outcome is
// ignored.
void StartHoldNotice(const TService& Service);

// A string member of a compact JSON reply, cut out of the text and unescaped;
// "" when missing.
std::wstring ReplyValue(const std::wstring& Data, const std::wstring& Key);

// The notice inside the update prompt: the members of the reply's "info".
struct TUpdateNotice {
    std::wstring Style, Text, Flag, Url;
};
TUpdateNotice ReplyNotice(const std::wstring& Data);

} // namespace tidora
