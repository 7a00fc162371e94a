#include "system/Process.h"

#include <algorithm>
#include <vector>

#include "system/Library.h"

namespace tidora {
namespace {

constexpr ULONG kProcessBreakOnTermination = 29;
// A Win32 path is at most 32,767 units and its NUL; most fit in MAX_PATH.
constexpr DWORD kPathUnits = MAX_PATH;
constexpr DWORD kLongestPathUnits = 32768;

DWORD WindowsMajorVersion() {
    static const DWORD major = [] {
        OSVERSIONINFOW info{};
        info.dwOSVersionInfoSize = sizeof(info);
        return GetVersionExW(&info) ? info.dwMajorVersion : 0;
    }();
    return major;
}

// The text of a buffer up to its first NUL.
std::wstring BufferText(const wchar_t* Buffer, size_t Units) {
    return std::wstring(Buffer, std::find(Buffer, Buffer + Units, L'\0'));
}

// Read(buffer, units) fills the buffer and answers whether the whole path
// fitted, and may raise units to the size it asks for. Starting at MAX_PATH,
// the buffer grows to that size, or doubles, until the path fits or the
// longest Win32 path would not: a path cut short or missing would leave the
// process under its bare name, where a protection entry naming its folder
// cannot match it.
template <typename TRead>
std::wstring ReadGrowing(TRead Read) {
    std::vector<wchar_t> buffer;
    for (DWORD units = kPathUnits;;) {
        buffer.assign(units, L'\0');
        DWORD asked = units;
        if (Read(buffer.data(), asked)) return BufferText(buffer.data(), buffer.size());
        if (units >= kLongestPathUnits) return {};
        units = std::min(kLongestPathUnits, std::max(asked, units * 2));
    }
}

// Before Vista the image path comes from the module list, which may hand back
// the native "\??\" form.
std::wstring LegacyFileName(DWORD ProcessID) {
    UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, ProcessID));
    if (!process) return {};
    auto call = reinterpret_cast<TGetModuleFileNameExCall>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetModuleFileNameExW"));
    UniqueModule psapi;
    if (!call) {
        psapi = LoadSystemLibrary(L"psapi.dll");
        if (psapi) call = reinterpret_cast<TGetModuleFileNameExCall>(GetProcAddress(psapi.get(), "GetModuleFileNameExW"));
    }
    if (!call) return {};
    std::wstring path = ModuleImagePath(process.get(), call);
    if (path.compare(0, 4, L"\\??\\") == 0) path.erase(0, 4);
    return path;
}

std::wstring ModernFileName(DWORD ProcessID) {
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, ProcessID));
    if (!process) return {};
    auto call = reinterpret_cast<TQueryFullProcessImageNameCall>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "QueryFullProcessImageNameW"));
    return call ? ImagePath(process.get(), call) : std::wstring();
}

// The snapshot's own name, which may lack its NUL when it fills the field.
std::wstring ExeFileName(const PROCESSENTRY32W& Entry) {
    return BufferText(Entry.szExeFile, MAX_PATH);
}

} // namespace

std::wstring ModuleImagePath(HANDLE Process, TGetModuleFileNameExCall Call) {
    bool failed = false;
    std::wstring path = ReadGrowing([&](wchar_t* Buffer, DWORD& Units) {
        const DWORD written = Call(Process, nullptr, Buffer, Units);
        failed = written == 0 && GetLastError() != ERROR_INSUFFICIENT_BUFFER;
        // A path cut at the buffer's end fills it (with or without its NUL,
        // by the system's age), so one that just fits is read again in a
        // larger buffer, except in the largest, which every path fits.
        // Failed, the call says nothing of the size.
        return failed || written + 1 < Units || (Units >= kLongestPathUnits && written < Units);
    });
    return failed ? std::wstring() : path;
}

std::wstring ImagePath(HANDLE Process, TQueryFullProcessImageNameCall Call) {
    bool failed = false;
    std::wstring path = ReadGrowing([&](wchar_t* Buffer, DWORD& Units) {
        DWORD size = Units;
        if (Call(Process, 0, Buffer, &size)) return true;
        failed = GetLastError() != ERROR_INSUFFICIENT_BUFFER;
        // Some systems report the size the path needs.
        if (!failed && size > Units) Units = size;
        return failed;
    });
    return failed ? std::wstring() : path;
}

std::wstring GetProcessFileName(DWORD ProcessID) {
    return WindowsMajorVersion() < 6 ? LegacyFileName(ProcessID) : ModernFileName(ProcessID);
}

HWND FindProcessWindow(DWORD ProcessID) {
    for (HWND window = FindWindowW(nullptr, nullptr); window; window = GetWindow(window, GW_HWNDNEXT)) {
        if (GetParent(window)) continue;
        DWORD owner = 0;
        if (GetWindowThreadProcessId(window, &owner) != 0 && owner == ProcessID) return window;
    }
    return nullptr;
}

std::unordered_map<DWORD, HWND> FirstProcessWindows() {
    std::unordered_map<DWORD, HWND> first;
    for (HWND window = FindWindowW(nullptr, nullptr); window; window = GetWindow(window, GW_HWNDNEXT)) {
        DWORD owner = 0;
        if (GetWindowThreadProcessId(window, &owner) == 0) continue;
        // Only a process's first parentless window is its answer: once that is
        // found, its later windows need no parent query.
        if (first.count(owner) || GetParent(window)) continue;
        first.emplace(owner, window);
    }
    return first;
}

void CollectProcesses(TProcessList& List) {
    const std::unordered_map<DWORD, HWND> windows = FirstProcessWindows();
    WalkProcesses([&](const PROCESSENTRY32W& entry) {
        if (entry.th32ProcessID == 0) return true;
        TProcessInfo info;
        info.ProcessID = entry.th32ProcessID;
        auto window = windows.find(entry.th32ProcessID);
        info.Handle = window == windows.end() ? nullptr : window->second;
        info.FileName = GetProcessFileName(entry.th32ProcessID);
        if (info.FileName.empty()) info.FileName = ExeFileName(entry);
        List.push_back(std::move(info));
        return true;
    });
}

bool IsProcessRunning(DWORD ProcessID) {
    bool found = false;
    WalkProcesses([&](const PROCESSENTRY32W& entry) {
        found = entry.th32ProcessID == ProcessID;
        return !found;
    });
    return found;
}

std::vector<DWORD> RunningProcessIds() {
    std::vector<DWORD> ids;
    WalkProcesses([&](const PROCESSENTRY32W& entry) {
        ids.push_back(entry.th32ProcessID);
        return true;
    });
    std::sort(ids.begin(), ids.end());
    return ids;
}

bool ContainsProcessId(const std::vector<DWORD>& SortedIds, DWORD ProcessID) {
    return std::binary_search(SortedIds.begin(), SortedIds.end(), ProcessID);
}

bool IsProcessCritical(DWORD ProcessID, const TPlatform& Platform) {
    const auto& query = Platform.QueryInformationProcess;
    if (!query) return false;
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, ProcessID));
    if (!process) return false;
    ULONG flag = 0;
    const LONG status = query(process.get(), kProcessBreakOnTermination, &flag, sizeof(flag), nullptr);
    return status >= 0 && flag != 0;
}

void KillProcess(DWORD ProcessID, const TPlatform& Platform) {
    if (ProcessID == 0 || ProcessID == GetCurrentProcessId()) return;
    if (IsProcessCritical(ProcessID, Platform)) return;
    UniqueHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, ProcessID));
    if (process.get() == INVALID_HANDLE_VALUE) process.release();  // -1 is no handle to close here
    if (!process) return;
    try {
        Platform.Terminate(ProcessID, process.get());
    } catch (...) {
        // A refusal, however it shows, leaves the process to the watch passes.
    }
}

} // namespace tidora
