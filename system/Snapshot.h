#pragma once
// Walking the running processes as one toolhelp snapshot lists them: what the
// process routines and the platform's working-set trim both start from.
#include <windows.h>
#include <tlhelp32.h>

#include <functional>

namespace tidora {

// Walks a fresh snapshot in its order until Visit returns false; false when no
// snapshot could be taken. The snapshot is closed however the walk ends.
bool WalkProcesses(const std::function<bool(const PROCESSENTRY32W& Entry)>& Visit);

} // namespace tidora
