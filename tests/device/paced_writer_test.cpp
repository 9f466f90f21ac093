// The paced writer against recording part writers on the real clock: every message arrives
// whole and in order, no device ever gets two parts closer than the pause, whatever else the
// machine does; a refused part ends only its own message; a device whose write blocks is
// handed back to its own thread and paces alone from then on.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "PacedWriter.h"

namespace updater {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kPart = 64;
constexpr uint32_t kPauseMs = 1;

void RealSleep(uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// One device: what it took, when each write began and ended, and on which thread.
struct RecordingDevice {
  struct Write {
    Clock::time_point start;
    Clock::time_point end;
    std::thread::id thread;
  };
  std::vector<uint8_t> bytes;
  std::vector<Write> writes;
  int refuse_at = -1;  // the write (counted from 0) that is refused
  int slow_at = -1;    // the write that blocks for blocked_for
  std::chrono::milliseconds blocked_for{0};

  TPacedWriter::TPartWriter Writer() {
    return [this](const uint8_t* data, uint32_t length) {
      const int index = static_cast<int>(writes.size());
      const Clock::time_point start = Clock::now();
      if (index == slow_at) {
        std::this_thread::sleep_for(blocked_for);
      }
      writes.push_back({start, Clock::now(), std::this_thread::get_id()});
      if (index == refuse_at) {
        return false;
      }
      bytes.insert(bytes.end(), data, data + length);
      return true;
    };
  }

  // The shortest gap from the end of one write to the start of the next, among writes
  // [first, last).
  Clock::duration ShortestPause(size_t first, size_t last) const {
    Clock::duration shortest = Clock::duration::max();
    for (size_t i = first + 1; i < last; ++i) {
      shortest = std::min(shortest, writes[i].start - writes[i - 1].end);
    }
    return shortest;
  }
};

std::vector<uint8_t> Message(uint32_t length, uint8_t seed) {
  std::vector<uint8_t> message(length);
  std::iota(message.begin(), message.end(), seed);
  return message;
}

// Threads that keep the processors busy for as long as they live.
class BusyThreads {
 public:
  explicit BusyThreads(int count) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this] {
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
    }
  }
  ~BusyThreads() {
    stop_ = true;
    for (std::thread& thread : threads_) {
      thread.join();
    }
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

TEST(PacedWriter, EveryMessageArrivesWholeAndNoPauseIsShortAloneOrAmongManyUnderLoad) {
  struct Case {
    int senders;
    int busy;  // spinning threads, in processors
    int messages;
  };
  const int processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const Case cases[] = {{1, 0, 8}, {3, 0, 4}, {8, 1, 3}, {64, 0, 2}, {64, 2, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.senders) + " senders, " + std::to_string(c.busy * processors) +
                 " busy threads");
    TPacedWriter writer(kPart, kPauseMs, &RealSleep, true);
    const BusyThreads busy(c.busy * processors);
    std::vector<RecordingDevice> devices(static_cast<size_t>(c.senders));
    std::vector<std::vector<uint8_t>> expected(devices.size());
    std::atomic<int> failed{0};
    std::vector<std::thread> senders;
    for (size_t d = 0; d < devices.size(); ++d) {
      senders.emplace_back([&, d] {
        const TPacedWriter::TPartWriter part = devices[d].Writer();
        bool alone = false;
        for (int m = 0; m < c.messages; ++m) {
          // 526 bytes: nine parts, the last a short one, as a write request goes out.
          const std::vector<uint8_t> message = Message(526, static_cast<uint8_t>(d + m));
          expected[d].insert(expected[d].end(), message.begin(), message.end());
          if (!writer.Send(part, message.data(), static_cast<uint32_t>(message.size()), alone)) {
            ++failed;
          }
        }
      });
    }
    for (std::thread& sender : senders) {
      sender.join();
    }
    EXPECT_EQ(failed.load(), 0);
    for (size_t d = 0; d < devices.size(); ++d) {
      EXPECT_EQ(devices[d].bytes, expected[d]) << "device " << d;
      EXPECT_EQ(devices[d].writes.size(), static_cast<size_t>(9 * c.messages));
      // Within each message; between messages the caller's own pause is the protocol's.
      for (size_t m = 0; m < static_cast<size_t>(c.messages); ++m) {
        EXPECT_GE(devices[d].ShortestPause(9 * m, 9 * m + 9), std::chrono::milliseconds(kPauseMs))
            << "device " << d << " message " << m;
      }
    }
  }
}

TEST(PacedWriter, ARefusedPartEndsOnlyItsOwnMessage) {
  TPacedWriter writer(kPart, kPauseMs, &RealSleep, true);
  RecordingDevice refusing;
  refusing.refuse_at = 3;
  RecordingDevice healthy;
  const std::vector<uint8_t> message = Message(526, 7);
  bool refused_sent = true;
  std::thread other([&] {
    bool alone = false;
    refused_sent = writer.Send(refusing.Writer(), message.data(), 526, alone);
  });
  bool alone = false;
  EXPECT_TRUE(writer.Send(healthy.Writer(), message.data(), 526, alone));
  other.join();
  EXPECT_FALSE(refused_sent);
  EXPECT_EQ(refusing.writes.size(), 4u) << "nothing is written after the refused part";
  EXPECT_EQ(refusing.bytes, std::vector<uint8_t>(message.begin(), message.begin() + 3 * kPart));
  EXPECT_EQ(healthy.bytes, message);
}

// Which thread writes is the point here: once a write of a device has blocked for longer than
// a slow write, the rest of its message and every later one are written on its own thread,
// where they can hold nobody else back.
TEST(PacedWriter, ADeviceWhoseWriteBlocksPacesAloneFromThenOn) {
  TPacedWriter writer(kPart, kPauseMs, &RealSleep, true);
  RecordingDevice slow;
  slow.slow_at = 2;
  slow.blocked_for = TPacedWriter::kSlowWrite * 2;
  const std::vector<uint8_t> first = Message(526, 1);
  const std::vector<uint8_t> second = Message(300, 2);
  const TPacedWriter::TPartWriter part = slow.Writer();
  bool alone = false;
  ASSERT_TRUE(writer.Send(part, first.data(), 526, alone));
  EXPECT_TRUE(alone);
  ASSERT_TRUE(writer.Send(part, second.data(), 300, alone));

  std::vector<uint8_t> both = first;
  both.insert(both.end(), second.begin(), second.end());
  EXPECT_EQ(slow.bytes, both);
  const std::thread::id mine = std::this_thread::get_id();
  ASSERT_EQ(slow.writes.size(), 14u);
  EXPECT_GE(slow.ShortestPause(0, 9), std::chrono::milliseconds(kPauseMs));
  EXPECT_GE(slow.ShortestPause(9, 14), std::chrono::milliseconds(kPauseMs));
  EXPECT_EQ(slow.writes[0].thread, mine);
  EXPECT_NE(slow.writes[1].thread, mine) << "a write that was quick goes to the shared thread";
  EXPECT_NE(slow.writes[2].thread, mine) << "the slow one was already there";
  for (size_t i = 3; i < slow.writes.size(); ++i) {
    EXPECT_EQ(slow.writes[i].thread, mine) << "write " << i;
  }
}

// A substituted sleep records pauses instead of taking them: every part on the caller's thread,
// the sleep asked for the pause between parts and never before the first.
std::vector<uint32_t> recorded_sleeps;
void RecordSleep(uint32_t ms) {
  recorded_sleeps.push_back(ms);
}

TEST(PacedWriter, ASubstitutedSleepPacesOnTheCallersThread) {
  recorded_sleeps.clear();
  TPacedWriter writer(kPart, kPauseMs, &RecordSleep, false);
  RecordingDevice device;
  const std::vector<uint8_t> message = Message(130, 3);
  bool alone = false;
  EXPECT_TRUE(writer.Send(device.Writer(), message.data(), 130, alone));
  EXPECT_EQ(device.bytes, message);
  EXPECT_EQ(recorded_sleeps, (std::vector<uint32_t>{1, 1}));
  for (const RecordingDevice::Write& write : device.writes) {
    EXPECT_EQ(write.thread, std::this_thread::get_id());
  }
}

}  // namespace
}  // namespace updater
