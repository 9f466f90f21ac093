// The event log: lines from any thread, never waiting for the consumers, handed over on the
// main thread in the order they were added.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "EventLog.h"
#include "Words.h"
#include "session_rig.h"

namespace session_test {
namespace {

using namespace updater;

TEST(EventLog, LinesFromManyThreadsKeepEachThreadsOrderAndMainThreadLinesComeAtOnce) {
  TEventLog log;
  std::vector<std::string> seen;
  QObject::connect(&log, &TEventLog::Entry,
                   [&seen](const TLogEntry& entry) { seen.push_back(words::LogLine(entry)); });
  constexpr int kThreads = 4;
  constexpr int kLines = 2000;
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 1; t <= kThreads; ++t) {
    threads.emplace_back([&log, &done, t] {
      for (int i = 0; i < kLines; ++i) {
        log.Add(kLogNormal, TDeviceId{TDriverKind::Ql, std::to_string(t)}, std::to_string(i));
      }
      ++done;
    });
  }
  // Meanwhile the main thread's own lines appear as soon as they are added (after the lines
  // the workers added before it, and maybe some they add meanwhile).
  log.Add(kLogError, std::nullopt, "main");
  EXPECT_NE(std::find(seen.begin(), seen.end(), "Прибор -------\tmain"), seen.end());
  for (std::thread& thread : threads) {
    thread.join();
  }
  ASSERT_TRUE(Eventually([&] { return seen.size() == kThreads * kLines + 1; }));
  std::vector<int> next(kThreads + 1, 0);
  for (const std::string& line : seen) {
    if (line == "Прибор -------\tmain") {
      continue;
    }
    const int thread = std::stoi(line.substr(line.find(' ') + 1));
    const int number = std::stoi(line.substr(line.find('\t') + 1));
    ASSERT_EQ(number, next[thread]) << "thread " << thread;
    ++next[thread];
  }
}

TEST(EventLog, ALineAddedByAConsumerFollowsTheLineItWasHandedAndABatchEndsAfterBoth) {
  TEventLog log;
  std::vector<std::string> seen;
  QObject::connect(&log, &TEventLog::Entry, [&](const TLogEntry& entry) {
    const std::string line = words::LogLine(entry);
    seen.push_back(line);
    if (line.ends_with("first")) {
      log.Add(kLogError, std::nullopt, "told");  // as the daily file tells its failure
    }
  });
  // A batch's end is told after its lines, the consumer's own line among them.
  QObject::connect(&log, &TEventLog::Handed, [&seen] { seen.push_back("|"); });
  std::thread worker([&log] { log.Add(kLogNormal, TDeviceId{TDriverKind::Ftdi, "7"}, "queued"); });
  worker.join();
  log.Add(kLogNormal, std::nullopt, "first");
  log.Add(kLogNormal, std::nullopt, "second");
  EXPECT_EQ(seen,
            (std::vector<std::string>{"Прибор       7\tqueued", "Прибор -------\tfirst",
                                      "Прибор -------\ttold", "|", "Прибор -------\tsecond", "|"}));
}

}  // namespace
}  // namespace session_test
