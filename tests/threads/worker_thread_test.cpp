#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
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
  { CountingWorker never_started(dispatcher, lines, 1); }
  auto worker = std::make_unique<CountingWorker>(dispatcher, lines, 0);
  ASSERT_TRUE(worker->Start([] {}));
  worker.reset();
  EXPECT_EQ(dispatcher.LiveWorkers(), 0u);
  dispatcher.ProcessPending();  // the end notice of the freed worker touches nothing of it
}

namespace {

// A dispatcher that counts the wake-ups it asks of its event loop.
class CountingWakes : public TDispatcher {
 public:
  std::atomic<int> wakes{0};

 protected:
  void Wake() override { ++wakes; }
};

}  // namespace

// Tens of jobs post thousands of steps a second: a run of them asks for one wake-up, and a
// sliced serve leaves the rest to the wake-up it asks for itself, so the event loop gets its
// turn in between.
TEST(Dispatcher, ARunOfStepsWakesOnceAndASliceHandsTheRestToTheNextWake) {
  CountingWakes dispatcher;
  std::vector<int> ran;
  std::thread poster([&] {
    for (int i = 0; i < 10; ++i) {
      dispatcher.Post([&ran, i] {
        ran.push_back(i);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
      });
    }
  });
  poster.join();
  EXPECT_EQ(dispatcher.wakes, 1);

  // Each step takes at least 3 ms: a 5 ms slice ends after two at most.
  const int first = dispatcher.ProcessPending(std::chrono::milliseconds(5));
  EXPECT_GE(first, 1);
  EXPECT_LE(first, 2);
  EXPECT_EQ(dispatcher.wakes, 2);

  EXPECT_EQ(dispatcher.ProcessPending(), 10 - first);
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(dispatcher.wakes, 2);  // the queue was found empty: nobody is due any more

  dispatcher.Post([] {});
  EXPECT_EQ(dispatcher.wakes, 3);
}

// A step that throws leaves the event loop to show it; the next step queued still wakes it.
TEST(Dispatcher, AThrowingStepLeavesTheNextStepItsWakeUp) {
  CountingWakes dispatcher;
  dispatcher.Post([] { throw std::runtime_error("end handler"); });
  EXPECT_THROW(dispatcher.ProcessPending(), std::runtime_error);
  dispatcher.Post([] {});
  EXPECT_EQ(dispatcher.wakes, 2);
  EXPECT_EQ(dispatcher.ProcessPending(), 1);
}

// While steps keep coming the event loop gathers them: after a serve that ran some, the steps
// queued meanwhile wait for its next look instead of waking it each; a look that finds nothing
// ends that. A worker waiting in a synchronous call is never left to the next look. The hook
// runs before every step, so lines a worker handed over by another route come first.
TEST(Dispatcher, GatheringHoldsTheWakeUpsOfStepsButNotOfASynchronousCall) {
  CountingWakes dispatcher;
  std::vector<std::string> ran;
  dispatcher.SetBeforeStep([&ran] { ran.push_back("hook"); });
  const auto step = [&ran](const char* name) { return [&ran, name] { ran.push_back(name); }; };
  constexpr auto kNoSlice = std::chrono::milliseconds::zero();

  dispatcher.Post(step("a"));
  EXPECT_EQ(dispatcher.wakes, 1);
  EXPECT_EQ(dispatcher.ServeGathering(kNoSlice), 1);
  dispatcher.Post(step("b"));
  dispatcher.Post(step("c"));
  EXPECT_EQ(dispatcher.wakes, 1);
  EXPECT_EQ(dispatcher.ServeGathering(kNoSlice), 2);

  std::thread worker([&] { EXPECT_TRUE(dispatcher.RunSync(step("sync"))); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (dispatcher.wakes < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(dispatcher.wakes, 2);
  EXPECT_EQ(dispatcher.ServeGathering(kNoSlice), 1);
  worker.join();

  EXPECT_EQ(dispatcher.ServeGathering(kNoSlice), 0);
  dispatcher.Post(step("d"));
  EXPECT_EQ(dispatcher.wakes, 3);
  EXPECT_EQ(dispatcher.ProcessPending(), 1);

  std::vector<std::string> steps;
  for (size_t i = 0; i < ran.size(); ++i) {
    if (ran[i] != "hook") {
      EXPECT_TRUE(i > 0 && ran[i - 1] == "hook") << ran[i] << " ran without the hook before it";
      steps.push_back(ran[i]);
    }
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"a", "b", "c", "sync", "d"}));
}

// A hook that throws escapes like a step; the step it came before still gets its wake-up.
TEST(Dispatcher, AThrowingHookLeavesItsStepQueuedWithAWakeUp) {
  CountingWakes dispatcher;
  bool throw_once = true;
  dispatcher.SetBeforeStep([&throw_once] {
    if (std::exchange(throw_once, false)) {
      throw std::runtime_error("a line's consumer");
    }
  });
  bool ran = false;
  dispatcher.Post([&ran] { ran = true; });
  EXPECT_THROW(dispatcher.ServeGathering(std::chrono::milliseconds::zero()), std::runtime_error);
  EXPECT_FALSE(ran);
  EXPECT_EQ(dispatcher.wakes, 2);
  EXPECT_EQ(dispatcher.ProcessPending(), 1);
  EXPECT_TRUE(ran);
}
