#pragma once
// The server's command line.
#include <string>
#include <vector>

#include "Clock.h"
#include "Service.h"

namespace tidora::server {

enum class SetAsideCommand { None, List, Refold };

struct Options {
  ServiceConfig service;
  std::string database = "tidora-service.db";
  std::string settingsFile;
  std::vector<std::string> settings;  // NAME=VALUE, in order
  bool serve = true;  // false: store the settings and exit
  int64_t keepDays = kDefaultKeepDays;
  std::string forgetUser;  // set: remove that user's reports and exit
  SetAsideCommand setAside = SetAsideCommand::None;  // set: that, and exit
  ServiceClock clock;
  bool help = false;
};

// Reads the arguments after the program name. False, with error set, on an
// unknown option, a missing or malformed value, or a certificate without key.
bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string& error);

const char* Usage();

// A --db value fit for a log: the password of a PostgreSQL address, in its
// user part or as a password= parameter (URI or key=value form), as "***".
std::string WithoutPassword(const std::string& database);

}  // namespace tidora::server
