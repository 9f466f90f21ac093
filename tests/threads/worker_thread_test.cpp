#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Dispatcher.h"
#include "WorkerThread.h"

using namespace updater;

namespace {

// A worker that hands `steps` lines to the main thread, checking its terminate flag between
// them, and records how many the main thread accepted.
class CountingWorker : public TWorkerThread {
 public:
  CountingWorker(TDispatcher& d, std::vector<std::string>& sink, int steps)
      : TWorkerThread(d), sink_(sink), steps_(steps) {}
  // As the program's workers do: a worker freed before its owner joined it waits for its
  // thread while it is still whole.
  ~CountingWorker() override { Join(); }
  int accepted = 0;

 protected:
  void Execute() override {
    for (int i = 0; i < steps_ && !Terminated(); ++i) {
      if (!Synchronize([this, i] { sink_.push_back("line " + std::to_string(i)); })) {
        return;
      }
      ++accepted;
    }
  }

 private:
  std::vector<std::string>& sink_;
  int steps_;
};

}  // namespace

TEST(WorkerThread, StepsRunOnTheMainThreadInOrderThenTheEndNotice) {
  TDispatcher dispatcher;
  std::vector<std::string> lines;
  auto worker = std::make_unique<CountingWorker>(dispatcher, lines, 5);
  int accepted_at_end = -1;
  ASSERT_TRUE(worker->Start([&] {
    worker->Join();
    accepted_at_end = worker->accepted;
    lines.push_back("end");
  }));
  ASSERT_TRUE(dispatcher.PumpUntil([&] { return dispatcher.LiveWorkers() == 0; }, 10000));
  EXPECT_EQ(accepted_at_end, 5);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"line 0", "line 1", "line 2", "line 3", "line 4", "end"}));
}

TEST(WorkerThread, ExceptionOfAMainThreadStepReachesTheWorker) {
  TDispatcher dispatcher;
  struct Thrower : TWorkerThread {
    using TWorkerThread::TWorkerThread;
    std::string caught;
    void Execute() override {
      try {
        Synchronize([] { throw std::runtime_error("too big"); });
      } catch (const std::runtime_error& e) {
        caught = e.what();
      }
    }
  };
  Thrower worker(dispatcher);
  ASSERT_TRUE(worker.Start([&] { worker.Join(); }));
  ASSERT_TRUE(dispatcher.PumpUntil([&] { return dispatcher.LiveWorkers() == 0; }, 10000));
  EXPECT_EQ(worker.caught, "too big");
}

TEST(WorkerThread, ShutdownStopsEveryWorkerWithoutDeadlockAndServesTheirEndNotices) {
  TDispatcher dispatcher;
  std::vector<std::string> lines;
  std::vector<std::unique_ptr<CountingWorker>> workers;
  int ended = 0;
  for (int i = 0; i < 4; ++i) {
    CountingWorker& worker =
        *workers.emplace_back(std::make_unique<CountingWorker>(dispatcher, lines, 1'000'000));
    ASSERT_TRUE(worker.Start([&] {
      worker.Join();
      ++ended;
    }));
  }
  // Let the workers get going, then close while they wait on the main thread.
  dispatcher.PumpUntil([&] { return lines.size() > 100; }, 10000);
  dispatcher.Shutdown();
  EXPECT_EQ(dispatcher.LiveWorkers(), 0u);
  EXPECT_EQ(ended, 4);
  for (const auto& worker : workers) {
    EXPECT_LT(worker->accepted, 1'000'000);
  }
  EXPECT_TRUE(dispatcher.ShuttingDown());
  // After shutdown nothing may reach the main thread synchronously any more.
  EXPECT_FALSE(dispatcher.RunSync([] {}));
}

// The owner frees its worker in the end notice; nothing of the worker is touched after it (the
// sanitized builds catch a touch).
TEST(WorkerThread, TheOwnerFreesItsWorkerInTheEndNotice) {
  TDispatcher dispatcher;
  std::vector<std::string> lines;
  auto worker = std::make_unique<CountingWorker>(dispatcher, lines, 2);
  int accepted = -1;
  ASSERT_TRUE(worker->Start([&] {
    const std::unique_ptr<CountingWorker> done = std::move(worker);
    done->Join();
    accepted = done->accepted;
  }));
  ASSERT_TRUE(dispatcher.PumpUntil([&] { return worker == nullptr; }, 10000));
  EXPECT_EQ(accepted, 2);
  EXPECT_EQ(dispatcher.LiveWorkers(), 0u);
}

// A worker freed before its end notice came (a shutting-down owner, or one never started) does
// not leave its thread running on freed memory, and its end notice touches nothing of it.
TEST(WorkerThread, AWorkerFreedBeforeItsEndNoticeWaitsForItsThread) {
  TDispatcher dispatcher;
  std::vector<std::string> lines;
  {
    CountingWorker never_started(dispatcher, lines, 1);
  }
  auto worker = std::make_unique<CountingWorker>(dispatcher, lines, 0);
  ASSERT_TRUE(worker->Start([] {}));
  worker.reset();
  EXPECT_EQ(dispatcher.LiveWorkers(), 0u);
  dispatcher.ProcessPending();  // the end notice of the freed worker touches nothing of it
}
