#include "Folder.h"

#include <cstdio>
#include <cstdlib>

namespace tidora::server {

Folder::Folder(Store& store, FolderOptions options)
    : options_(std::move(options)), state_(std::make_shared<State>()) {
  thread_ = std::thread(Run, std::ref(store), options_.pause, state_);
}

Folder::Folder(Store& store, std::chrono::milliseconds pause)
    : Folder(store, FolderOptions{pause, FolderOptions{}.stopWait, {}}) {}

Folder::~Folder() {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->stopping = true;
  state_->wake.notify_all();
  if (state_->ended.wait_for(lock, options_.stopWait, [this] { return state_->done; })) {
    lock.unlock();
    thread_.join();
    return;
  }
  lock.unlock();
  thread_.detach();
  if (options_.onStuck) {
    options_.onStuck();
    return;
  }
  std::fprintf(stderr, "tidora-server: a fold did not end within %lld ms; stopping without it\n",
               static_cast<long long>(options_.stopWait.count()));
  std::fflush(nullptr);
  std::_Exit(0);
}

void Folder::Run(Store& store, std::chrono::milliseconds pause, std::shared_ptr<State> state) {
  std::unique_lock<std::mutex> lock(state->mutex);
  while (!state->stopping) {
    lock.unlock();
    try {
      if (store.MayFold())
        while (store.Fold(store.FoldBatch()) > 0) {
          std::lock_guard<std::mutex> stop(state->mutex);
          if (state->stopping) break;
        }
    } catch (const std::exception& error) {
      std::fprintf(stderr, "tidora-server: fold failed, will try again: %s\n", error.what());
    }
    lock.lock();
    state->wake.wait_for(lock, pause, [&] { return state->stopping; });
  }
  state->done = true;
  state->ended.notify_all();
}

}  // namespace tidora::server
