#pragma once
// The background folder of one instance: every `pause` it asks whether this
// instance may fold and, if so, folds until nothing waits. A failed fold (a
// lost connection) is tried again on the next round; it never ends the
// service. A report that fails to fold is the store's to retry and set
// aside (Store::kFoldTries).
//
// Stopped when destroyed: a fold under way ends first, but no one waits on
// it past `stopWait`. A fold still running then (one that hangs on a fault
// not yet found) is left to the end of the process: `onStuck` is called, by
// default logging and ending the process at once, since the store it folds
// into is about to go. The store's own transaction then never commits, so
// nothing of the fold is kept and its reports are folded again later.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "Store.h"

namespace tidora::server {

struct FolderOptions {
  std::chrono::milliseconds pause{250};
  std::chrono::milliseconds stopWait{5000};
  std::function<void()> onStuck;  // empty: log and _Exit(0)
};

class Folder {
 public:
  explicit Folder(Store& store, FolderOptions options = {});
  Folder(Store& store, std::chrono::milliseconds pause);
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

 private:
  // Shared with the folding thread, which may outlive this object when it
  // is left behind.
  struct State {
    std::mutex mutex;
    std::condition_variable wake, ended;
    bool stopping = false;
    bool done = false;
  };
  static void Run(Store& store, std::chrono::milliseconds pause, std::shared_ptr<State> state);

  FolderOptions options_;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace tidora::server
