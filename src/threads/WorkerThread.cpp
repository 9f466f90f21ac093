#include "WorkerThread.h"

#include <sys/prctl.h>

#include <system_error>

namespace updater {

TWorkerThread::~TWorkerThread() {
  // The derived destructor has joined already (see the header); this only lets go of the
  // dispatcher's registration of one that never ran.
  Join();
}

bool TWorkerThread::Start(std::function<void()> ended, std::string* why) {
  dispatcher_.Register(this);
  registered_ = true;
  try {
    thread_ = std::thread([this, ended = std::move(ended)] {
      // Workers pace the devices with 1 ms sleeps; the default timer slack of 50 us would
      // stretch every one of them by about 5%.
      prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
      try {
        Execute();
      } catch (...) {
        // A body reports failures through its own result; nothing may escape a thread.
      }
      dispatcher_.Post(ended);
    });
  } catch (const std::system_error& error) {
    dispatcher_.Unregister(this);
    registered_ = false;
    if (why != nullptr) {
      *why = error.what();
    }
    return false;
  }
  return true;
}

void TWorkerThread::Join() {
  if (thread_.joinable()) {
    thread_.join();
  }
  if (registered_) {
    registered_ = false;
    dispatcher_.Unregister(this);
  }
}

}  // namespace updater
