// Several connections of the outbox on several threads of one process, as the window and a
// station (and their senders) use it from several processes.

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "Outbox.h"
#include "records_rig.h"

namespace {

using namespace updater::records;

// Returns null on failure without ending the test, so callers guard the pointer.
std::unique_ptr<TOutbox> OpenOrFail(const std::string& path) {
  TError error;
  auto outbox = TOutbox::Open(path, error);
  EXPECT_TRUE(outbox) << error.Reason;
  return outbox;
}

TEST(OutboxThreadsTest, ConnectionsOnSeveralThreadsShareOneFile) {
  test::TTempFolder folder;
  const std::string path = folder.Path() + "/outbox.sqlite3";
  constexpr int kEach = 150;
  // One list of job ids per writer. Each thread touches only its own entry, and the lists are read
  // only after join().
  std::vector<std::vector<std::string>> ids(3);
  std::vector<std::thread> writers;
  for (int w = 0; w < 3; ++w) {
    writers.emplace_back([&, w] {
      TError error;
      auto outbox = TOutbox::Open(path, error);
      // An ASSERT inside the lambda ends only this thread's function, not the test.
      ASSERT_TRUE(outbox) << error.Reason;
      for (int i = 0; i < kEach; ++i) {
        const TFlashRecord record =
            test::MakeRecord("line-" + std::to_string(w), "ql", std::to_string(i), i);
        const TError put = outbox->Put(record);
        ASSERT_FALSE(put) << put.Reason;
        ids[w].push_back(record.JobId);
      }
    });
  }
  // Meanwhile another connection takes what is there out again, as a sender does.
  std::set<std::string> taken;
  {
    auto reader = OpenOrFail(path);
    // Twenty rounds of up to 25 records each, while the writers still run. A round may find fewer
    // records or none, and removed must match what was read.
    for (int round = 0; reader && round < 20; ++round) {
      std::vector<TFlashRecord> batch;
      EXPECT_FALSE(reader->Oldest(25, batch));
      std::vector<std::string> batch_ids;
      for (const auto& r : batch) {
        batch_ids.push_back(r.JobId);
      }
      int64_t removed = 0;
      EXPECT_FALSE(reader->Remove(batch_ids, removed));
      EXPECT_EQ(removed, static_cast<int64_t>(batch.size()));
      taken.insert(batch_ids.begin(), batch_ids.end());
    }
  }
  for (auto& writer : writers) {
    writer.join();
  }
  auto outbox = OpenOrFail(path);
  ASSERT_TRUE(outbox);
  std::vector<TFlashRecord> rest;
  // 10'000 exceeds the 450 records the writers put, so this reads whatever is left.
  ASSERT_FALSE(outbox->Oldest(10'000, rest));
  std::set<std::string> all = taken;
  for (const auto& r : rest) {
    // A failed insert means an id was both removed by the reader and still in the file.
    EXPECT_TRUE(all.insert(r.JobId).second) << "taken and still there: " << r.JobId;
  }
  for (const auto& writer_ids : ids) {
    for (const auto& id : writer_ids) {
      EXPECT_EQ(all.count(id), 1u);
    }
  }
  // 3 writers × 150 gives 450, so every id was either taken or left, and none was lost.
  EXPECT_EQ(all.size(), 3u * kEach);
}

}  // namespace
