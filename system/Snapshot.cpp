#include "system/Snapshot.h"

#include "system/Handles.h"

namespace tidora {

static_assert(sizeof(void*) != 4 || sizeof(PROCESSENTRY32W) == 556, "snapshot entries of a 32-bit process");

bool WalkProcesses(const std::function<bool(const PROCESSENTRY32W& Entry)>& Visit) {
    UniqueFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return false;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry))
        if (!Visit(entry)) break;
    return true;
}

} // namespace tidora
