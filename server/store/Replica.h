#pragma once
// Reading pages off the primary. A replicated database's address names all
// of its servers and asks for the one that takes writes
// (target_session_attrs=read-write, or =primary); the same address asking
// for a standby first (prefer-standby) reads from one while any answers, and
// from the primary otherwise. Pages read only what a report's commit and the
// fold wrote, so a standby serves them, a moment behind; a report that a
// standby does not have yet is looked up again on the primary.
#include <string>

namespace tidora::server {

// The address for reading pages, or "" when `address` chooses no server by
// its role (a single server: everything is read there).
std::string StandbyAddress(const std::string& address);

}  // namespace tidora::server
