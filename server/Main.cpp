// tidora-server: the web service Tidora reports to.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "Folder.h"
#include "Options.h"
#include "Retention.h"
#include "Settings.h"
#include "Store.h"

using namespace tidora::server;

namespace {

bool ReadWholeFile(const std::string& path, std::string& text) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::ostringstream content;
  content << file.rdbuf();
  text = content.str();
  return !file.bad();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  if (!ParseOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
    std::fprintf(stderr, "tidora-server: %s\n%s", error.c_str(), Usage());
    return 2;
  }
  if (options.help) {
    std::fputs(Usage(), stdout);
    return 0;
  }

  // Signals are taken by one thread with sigwait, which may safely stop the
  // server; every other thread inherits the blocked mask. SIGTERM (and
  // SIGINT) drain: the listener closes, what was received is answered, and
  // the store commits before the exit. SIGHUP, sent when a terminal or a
  // supervisor's session goes, changes nothing.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGHUP);
  sigaddset(&stopSignals, SIGUSR1);  // our own wake-up when serving ends first
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  try {
    std::string settingsText;
    if (!options.settingsFile.empty() && !ReadWholeFile(options.settingsFile, settingsText)) {
      std::fprintf(stderr, "tidora-server: cannot read %s\n", options.settingsFile.c_str());
      return 1;
    }
    // Reports carry user ids: the database is for this account's eyes only.
    umask(077);
    StoreOptions storeOptions;
    // A forgetting run reads nothing beside its own work.
    storeOptions.connections =
        options.forgetUser.empty() ? static_cast<size_t>(options.service.threads) : 1;
    std::unique_ptr<Store> store = OpenStore(options.database, storeOptions);
    if (!options.forgetUser.empty()) {
      // The operator's answer to a deletion request; the id is not echoed,
      // so that the output can be kept with the request's record.
      // The program sends its id in upper case; the operator may type it in
      // any. Both forms go, should another client have sent the one typed.
      int64_t removed = store->ForgetUser(options.forgetUser);
      std::string programForm = options.forgetUser;
      for (char& c : programForm)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (programForm != options.forgetUser) removed += store->ForgetUser(programForm);
      std::printf("removed %lld reports; the crowd figures no longer count them\n",
                  static_cast<long long>(removed));
      return 0;
    }
    if (options.setAside == SetAsideCommand::List) {
      // For the operator's eyes: report ids, as the report pages have them.
      for (const Store::SetAside& report : store->SetAsideReports()) {
        std::time_t received = static_cast<std::time_t>(report.received);
        std::tm utc{};
        char when[32] = "?";
        if (gmtime_r(&received, &utc)) std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
        std::printf("%s\t%s\t%lld\t%s\n", report.id.c_str(), when,
                    static_cast<long long>(report.tries), report.reason.c_str());
      }
      return 0;
    }
    if (options.setAside == SetAsideCommand::Refold) {
      std::printf("%lld reports back in the fold's queue\n",
                  static_cast<long long>(store->Refold()));
      return 0;
    }
    if (!ApplySettings(*store, settingsText, options.settings, error)) {
      std::fprintf(stderr, "tidora-server: %s\n", error.c_str());
      return 2;
    }
    if (!options.serve) return 0;
    Service service(*store, options.service);
    // Counts the stored reports into the crowd figures off the request path
    // (on PostgreSQL only while this instance holds the folder's lock).
    Folder folder(*store);
    // Removes what is older than the kept days, on the instance that folds.
    const ServiceClock clock = options.clock;
    Retention retention(*store, [clock] { return clock.Now(); }, options.keepDays);
    int port = service.Bind();
    std::printf("%d\n", port);
    std::fflush(stdout);
    std::fprintf(stderr, "tidora-server: serving %s://%s:%d, database %s\n",
                 service.IsSecure() ? "https" : "http", options.service.address.c_str(), port,
                 WithoutPassword(options.database).c_str());

    std::thread waiter([&] {
      for (;;) {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        if (signal == SIGHUP) continue;
        if (signal == SIGTERM || signal == SIGINT) {
          std::fprintf(stderr, "tidora-server: draining\n");
          service.Drain();
        }
        return;
      }
    });
    bool served = service.Run();
    pthread_kill(waiter.native_handle(), SIGUSR1);
    waiter.join();
    std::fprintf(stderr, "tidora-server: stopped\n");
    return served ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tidora-server: %s\n", e.what());
    return 1;
  }
}
