#include "Options.h"

#include <charconv>

namespace tidora::server {

namespace {

bool ParseNumber(const std::string& text, int low, int high, int& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value >= low && value <= high;
}

}  // namespace

const char* Usage() {
  return "Usage: tidora-server [options]\n"
         "  --address ADDR     address to listen on (default 127.0.0.1)\n"
         "  --port N           port; 0 picks a free one (default 0). The port in use\n"
         "                     is printed alone on the first line of standard output\n"
         "  --cert FILE        PEM certificate (chain): serve HTTPS; needs --key\n"
         "  --key FILE         PEM private key of the certificate\n"
         "  --db FILE|ADDRESS  SQLite database file (default tidora-service.db), or a\n"
         "                     PostgreSQL database as a libpq address postgresql://...\n"
         "                     that several instances may share\n"
         "  --threads N        worker threads, 1-256 (default 16)\n"
         "  --max-report N     largest report body in bytes (default 4194304)\n"
         "  --settings FILE    JSON object of init settings to store\n"
         "  --set NAME=VALUE   store one init setting (after --settings); NAME is\n"
         "                     update or notify (an address), info (a JSON object),\n"
         "                     file_white, name_white or name_black (a JSON array);\n"
         "                     an empty VALUE clears the setting\n"
         "  --no-serve         store the settings and exit; a server running on the\n"
         "                     same database answers with them from its next request\n"
         "  --keep-days N      keep reports N days, 1-3650 (default 120); older ones\n"
         "                     and crowd figures older than the pages show are removed\n"
         "                     in the background\n"
         "  --forget-user ID   remove every report of user ID and take them out of the\n"
         "                     crowd figures, then exit (also beside running servers)\n"
         "  --set-aside        list the reports no fold could count (id, received,\n"
         "                     tries, reason), then exit\n"
         "  --refold           put those reports back in the fold's queue, then exit\n"
         "  --clock START      the service's time starts at START (seconds since 1970,\n"
         "                     YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ) instead of the\n"
         "                     system clock\n"
         "  --clock-rate N     with --clock: N seconds pass per real second (default 1)\n"
         "  --log              log every request on standard error: time, client,\n"
         "                     method, route (never the path), status, latency, bytes\n"
         "  --trusted-proxy A  the one peer whose X-Real-IP names the client\n"
         "                     (default 127.0.0.1, nginx on this machine)\n"
         "  --max-connections N  client connections held at once (default 2048)\n"
         "  --per-address N    connections from one address, trusted proxy aside\n"
         "                     (default 32)\n"
         "  --drain-seconds N  after SIGTERM, how long requests already received may\n"
         "                     take before the exit (default 10)\n"
         "  --help             this text\n";
}

bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string& error) {
  int64_t clockStart = -1;
  int clockRate = 1;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    if (option == "--help" || option == "-h") {
      options.help = true;
      continue;
    }
    if (option == "--no-serve") {
      options.serve = false;
      continue;
    }
    if (option == "--log") {
      options.service.accessLog = true;
      continue;
    }
    if (option == "--set-aside" || option == "--refold") {
      options.setAside = option == "--set-aside" ? SetAsideCommand::List : SetAsideCommand::Refold;
      continue;
    }
    if (i + 1 >= args.size()) {
      error = option.rfind("--", 0) == 0 && option != "--" ? option + " needs a value"
                                                           : "unknown option " + option;
      return false;
    }
    const std::string& value = args[++i];
    int number = 0;
    if (option == "--keep-days") {
      if (!ParseNumber(value, 1, 3650, number)) return error = "bad day count " + value, false;
      options.keepDays = number;
    } else if (option == "--forget-user") {
      if (value.empty()) return error = "--forget-user needs a user id", false;
      options.forgetUser = value;
    } else if (option == "--clock") {
      if (!ParseClockStart(value, clockStart)) return error = "bad clock start " + value, false;
    } else if (option == "--clock-rate") {
      if (!ParseNumber(value, 0, 1000000000, number))
        return error = "bad clock rate " + value, false;
      clockRate = number;
    } else if (option == "--address") {
      options.service.address = value;
    } else if (option == "--port") {
      if (!ParseNumber(value, 0, 65535, number)) return error = "bad port " + value, false;
      options.service.port = number;
    } else if (option == "--cert") {
      options.service.certFile = value;
    } else if (option == "--key") {
      options.service.keyFile = value;
    } else if (option == "--db") {
      options.database = value;
    } else if (option == "--threads") {
      if (!ParseNumber(value, 1, 256, number)) return error = "bad thread count " + value, false;
      options.service.threads = number;
    } else if (option == "--max-report") {
      if (!ParseNumber(value, 1024, static_cast<int>(kLargestReportBody), number))
        return error = "bad report size " + value, false;
      options.service.limits.maxBody = static_cast<size_t>(number);
    } else if (option == "--trusted-proxy") {
      options.service.trustedProxy = value;
    } else if (option == "--max-connections") {
      if (!ParseNumber(value, 1, 1 << 20, number))
        return error = "bad connection count " + value, false;
      options.service.maxConnections = number;
    } else if (option == "--per-address") {
      if (!ParseNumber(value, 1, 1 << 20, number))
        return error = "bad connection count " + value, false;
      options.service.maxPerAddress = number;
    } else if (option == "--drain-seconds") {
      if (!ParseNumber(value, 0, 600, number)) return error = "bad drain time " + value, false;
      options.service.drainSeconds = number;
    } else if (option == "--settings") {
      options.settingsFile = value;
    } else if (option == "--set") {
      options.settings.push_back(value);
    } else {
      error = "unknown option " + option;
      return false;
    }
  }
  if (options.service.certFile.empty() != options.service.keyFile.empty()) {
    error = "--cert and --key go together";
    return false;
  }
  if (clockStart >= 0) {
    options.clock = ServiceClock(clockStart, clockRate);
    const ServiceClock clock = options.clock;
    options.service.clock = [clock] { return clock.Now(); };
  }
  if (options.service.address.empty() || options.database.empty()) {
    error = "empty address or database";
    return false;
  }
  return true;
}

}  // namespace tidora::server
