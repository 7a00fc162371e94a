#include "Options.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace tidora::server {

namespace {

bool ParseNumber(const std::string& text, int low, int high, int& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value >= low && value <= high;
}

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

bool StartsWithFolded(const std::string& text, size_t at, const char* word) {
  for (size_t i = 0; word[i]; ++i)
    if (at + i >= text.size() || std::tolower(static_cast<unsigned char>(text[at + i])) != word[i])
      return false;
  return true;
}

}  // namespace

std::string WithoutPassword(const std::string& database) {
  std::string out = database;
  bool uri = false;
  for (const char* scheme : {"postgresql://", "postgres://"}) {
    if (!StartsWithFolded(out, 0, scheme)) continue;
    uri = true;
    const size_t from = std::char_traits<char>::length(scheme);
    size_t end = out.find_first_of("/?#", from);
    if (end == std::string::npos) end = out.size();
    size_t at = out.rfind('@', end);
    if (at == std::string::npos || at < from) break;
    size_t colon = out.find(':', from);
    if (colon < at) out.replace(colon + 1, at - colon - 1, "***");
    break;
  }
  // password=VALUE as a word of its own: a key=value address, or a URI's query.
  for (size_t at = 0; (at = out.find_first_of("pP", at)) != std::string::npos; ++at) {
    if (!StartsWithFolded(out, at, "password")) continue;
    if (at > 0 && !IsSpace(out[at - 1]) && out[at - 1] != '?' && out[at - 1] != '&') continue;
    size_t p = at + 8;
    while (p < out.size() && IsSpace(out[p])) ++p;
    if (p >= out.size() || out[p] != '=') continue;
    ++p;
    while (!uri && p < out.size() && IsSpace(out[p])) ++p;
    size_t end = p;
    if (!uri && end < out.size() && out[end] == '\'') {
      for (++end; end < out.size() && out[end] != '\''; ++end)
        if (out[end] == '\\') ++end;
      end = std::min(end + 1, out.size());
    } else {
      while (end < out.size() && (uri ? out[end] != '&' && out[end] != '#' : !IsSpace(out[end])))
        ++end;
    }
    out.replace(p, end - p, "***");
    at = p + 2;
  }
  return out;
}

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
         "  --threads N        requests that touch the database at once, 1-256\n"
         "                     (default 16); sockets have threads of their own\n"
         "  --io-threads N     threads reading and writing sockets, 1-64 (default 2)\n"
         "  --queue N          requests waiting for the database beyond --threads,\n"
         "                     1-100000 (default 64); more are answered 503 at once\n"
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
         "  --per-address N    connections from one network (IPv4 /24, IPv6 /64), the\n"
         "                     trusted proxy and 127.0.0.1/::1 aside (default 32); when\n"
         "                     all are taken the longest idle one closes for a new one\n"
         "  --v4-prefix N      IPv4 network size for --per-address, 8-32 (default 24)\n"
         "  --v6-prefix N      IPv6 network size for --per-address, 16-128 (default 64)\n"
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
    } else if (option == "--io-threads") {
      if (!ParseNumber(value, 1, 64, number)) return error = "bad thread count " + value, false;
      options.service.ioThreads = number;
    } else if (option == "--queue") {
      if (!ParseNumber(value, 1, 100000, number)) return error = "bad queue length " + value, false;
      options.service.queueLength = number;
    } else if (option == "--v4-prefix") {
      if (!ParseNumber(value, 8, 32, number)) return error = "bad prefix " + value, false;
      options.service.v4Prefix = number;
    } else if (option == "--v6-prefix") {
      if (!ParseNumber(value, 16, 128, number)) return error = "bad prefix " + value, false;
      options.service.v6Prefix = number;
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
