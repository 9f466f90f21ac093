// The channel's exact library calls, against the recording fake of both libraries.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "DeviceChannel.h"
#include "recording_libs.h"

namespace updater {
namespace {

using Calls = std::vector<std::string>;

class ChannelCalls : public ::testing::TestWithParam<TDriverKind> {
 protected:
  void SetUp() override { recording::Reset(); }
  void TearDown() override { recording::Reset(); }

  bool Ftdi() const { return GetParam() == TDriverKind::Ftdi; }
  std::string WriteCall(int length) const {
    return (Ftdi() ? "FT_Write " : "QL_Write ") + std::to_string(length);
  }
  TDeviceAddress Address(const std::string& serial) const { return {{GetParam(), serial}, 7}; }
  // A device of this test's driver kind, open, with the calls of its opening forgotten.
  TOpenDevice& Open() {
    opened_ = channel_.Open(Address("-1")).Device;
    EXPECT_NE(opened_, nullptr);
    recording::Calls.clear();
    return *opened_;
  }

  std::unique_ptr<TFtdiLibrary> ftdi_ = recording::FtdiTable();
  std::unique_ptr<TQlLibrary> ql_ = recording::QlTable();
  TDeviceChannel channel_{ftdi_.get(), ql_.get(), recording::Clock()};
  std::unique_ptr<TOpenDevice> opened_;
  std::vector<uint8_t> message_ = std::vector<uint8_t>(200, 0x5A);
};

TEST_P(ChannelCalls, WritesInPartsOf64WithOnePauseBetweenParts) {
  struct Case {
    uint32_t length;
    std::vector<int> parts;  // each followed by a pause except the last
  };
  for (const Case& c :
       std::vector<Case>{{0, {}}, {1, {1}}, {64, {64}}, {65, {64, 1}}, {130, {64, 64, 2}}}) {
    recording::Reset();
    Calls expected;
    for (size_t i = 0; i < c.parts.size(); ++i) {
      if (i != 0) {
        expected.push_back("sleep 1");
      }
      expected.push_back(WriteCall(c.parts[i]));
    }
    TOpenDevice& device = Open();
    EXPECT_TRUE(device.Write(message_.data(), c.length)) << c.length;
    EXPECT_EQ(recording::Calls, expected) << c.length;
  }
}

TEST_P(ChannelCalls, ShortOrRefusedPartStopsTheMessage) {
  TOpenDevice& device = Open();
  recording::Script.ShortWriteCall = 1;  // the second part falls one byte short
  EXPECT_FALSE(device.Write(message_.data(), 130));
  EXPECT_EQ(recording::Calls, (Calls{WriteCall(64), "sleep 1", WriteCall(64)}));

  recording::Calls.clear();
  recording::Script.ShortWriteCall = -1;
  recording::Script.WriteStatus = 4;
  EXPECT_FALSE(device.Write(message_.data(), 130));
  EXPECT_EQ(recording::Calls, Calls{WriteCall(64)});

  recording::Calls.clear();
  uint32_t written = 99;
  EXPECT_FALSE(device.WritePart(message_.data(), 10, written));
  EXPECT_EQ(written, 10u) << "the count the library reported, even on failure";
}

TEST_P(ChannelCalls, OpensBySerialTextAndSetsTheLibrarysTimeouts) {
  const std::string open_call = Ftdi() ? "FT_OpenEx " : "QL_OpenDevice 7 ";
  const std::string flag = Ftdi() ? " 1" : "";
  // By the text the library listed: the vendor's library matches it exactly, leading zeros
  // and all, and a serial past the 32-bit range is no number to anyone.
  for (const char* listed : {"-1", "0", "0042", "2147483647", "-2147483648", "3000000001"}) {
    recording::Calls.clear();
    EXPECT_NE(channel_.Open(Address(listed)).Device, nullptr);
    EXPECT_EQ(recording::Calls.front(), open_call + listed + flag);
  }

  recording::Calls.clear();
  const TOpened opened = channel_.Open(Address("12"));
  ASSERT_NE(opened.Device, nullptr);
  EXPECT_EQ(recording::Calls[1], Ftdi() ? "FT_SetTimeouts 1000 200" : "QL_SetTimeouts 500 200");
}

TEST_P(ChannelCalls, FailedOpenGivesNoDeviceAndNothingToClose) {
  for (const bool gives_handle : {true, false}) {
    recording::Reset();
    recording::Script.OpenStatus = gives_handle ? 2 : 0;
    recording::Script.OpenGivesHandle = gives_handle;
    {
      const TOpened opened = channel_.Open(Address("12"));
      EXPECT_EQ(opened.Device, nullptr);
      EXPECT_EQ(opened.Failure.Status, gives_handle ? 2u : 0u);
    }
    EXPECT_EQ(recording::Calls.size(), 1u)
        << "no time-outs set and no close of a device that is not open";
  }
}

// The guard closes an open device once, when it goes or when asked first; the vendor's devices
// are reset before they are closed.
TEST_P(ChannelCalls, TheGuardClosesTheDeviceOnce) {
  const Calls close = Ftdi() ? Calls{"FT_ResetDevice", "FT_Close"} : Calls{"QL_CloseDevice 7"};
  {
    Open();
    opened_.reset();
    EXPECT_EQ(recording::Calls, close);
  }
  TOpenDevice& device = Open();
  device.Close();
  device.Close();
  opened_.reset();
  EXPECT_EQ(recording::Calls, close);
}

// A library that is not loaded, or a device already closed, gets no call at all; the other
// library, loaded, is not asked either.
TEST_P(ChannelCalls, NothingIsCalledWithoutTheLibraryOrAnOpenDevice) {
  const TDeviceChannel other_library_only(Ftdi() ? nullptr : ftdi_.get(),
                                          Ftdi() ? ql_.get() : nullptr, recording::Clock());
  recording::Script.Arrivals.emplace(0, "reply");
  std::array<uint8_t, 8> buffer{};
  TOpenDevice& device = Open();
  device.Close();
  recording::Calls.clear();
  uint32_t written = 5;
  EXPECT_FALSE(device.WritePart(message_.data(), 5, written));
  EXPECT_EQ(written, 0u);
  EXPECT_FALSE(device.Write(message_.data(), 5));
  EXPECT_EQ(device.Read(buffer.data(), 10, 8), 0);
  EXPECT_EQ(other_library_only.Open(Address("12")).Device, nullptr);
  EXPECT_TRUE(recording::Calls.empty()) << recording::Calls.front();
  EXPECT_EQ(recording::Queued(), "reply");
}

INSTANTIATE_TEST_SUITE_P(BothLibraries, ChannelCalls,
                         ::testing::Values(TDriverKind::Ftdi, TDriverKind::Ql), [](const auto& p) {
                           return p.param == TDriverKind::Ftdi ? "Ftdi" : "Maker";
                         });

// The FTDI read polls the receive queue itself, on the fake clock.
class FtdiRead : public ::testing::Test {
 protected:
  void SetUp() override {
    recording::Reset();
    device_ = channel_.Open({{TDriverKind::Ftdi, "12"}, kFtdiListCode}).Device;
    ASSERT_NE(device_, nullptr);
    recording::Calls.clear();
    buffer_.fill(0xEE);
  }
  void TearDown() override {
    device_.reset();
    recording::Reset();
  }
  std::string Read(uint32_t timeout, uint32_t capacity) {
    const int32_t n = device_->Read(buffer_.data(), timeout, capacity);
    return std::string(reinterpret_cast<const char*>(buffer_.data()), n < 0 ? 0 : n);
  }

  std::unique_ptr<TFtdiLibrary> ftdi_ = recording::FtdiTable();
  TDeviceChannel channel_{ftdi_.get(), nullptr, recording::Clock()};
  std::unique_ptr<TOpenDevice> device_;
  std::array<uint8_t, 32> buffer_{};
};

TEST_F(FtdiRead, NothingArrivingGivesZeroAfterTheTimeoutWithTheBufferZeroed) {
  EXPECT_EQ(Read(20, 16), "");
  EXPECT_GT(recording::Now - 1000, 20u) << "waited out the time-out";
  EXPECT_LE(recording::Now - 1000, 22u) << "and not much more";
  for (size_t i = 0; i < buffer_.size(); ++i) {
    EXPECT_EQ(buffer_[i], i < 16 ? 0 : 0xEE) << i;
  }
}

TEST_F(FtdiRead, AReplyIsWhatHasArrivedOneMillisecondAfterItsFirstByte) {
  recording::Script.Arrivals = {{1005, "AB"}, {1006, "CD"}, {1009, "EF"}};
  EXPECT_EQ(Read(100, 32), "ABCD");
  EXPECT_EQ(Read(100, 32), "EF") << "later bytes are the next read's";
}

TEST_F(FtdiRead, MoreWaitingThanTheCapacityReadsExactlyTheCapacity) {
  recording::Script.Arrivals = {{0, "0123456789"}};
  EXPECT_EQ(Read(100, 4), "0123");
  EXPECT_EQ(recording::Calls.back(), "FT_Read 4");
  EXPECT_EQ(recording::Queued(), "456789");
  EXPECT_EQ(buffer_[4], 0xEE) << "nothing past the capacity is touched";
}

TEST_F(FtdiRead, ACapacityQueuedAtOnceIsReadWithoutTheSettle) {
  recording::Script.Arrivals = {{1005, "0123"}, {1006, "45"}};
  EXPECT_EQ(Read(100, 4), "0123");
  EXPECT_EQ(recording::Now, 1005u) << "waiting could not have added a byte";
  EXPECT_EQ(Read(100, 4), "45") << "what came after is the next read's";
}

TEST_F(FtdiRead, LibraryFailuresGiveZero) {
  recording::Script.Arrivals = {{0, "data"}};
  recording::Script.ReadStatus = 4;
  EXPECT_EQ(device_->Read(buffer_.data(), 100, 16), 0);

  recording::Reset();
  recording::Script.Arrivals = {{0, "data"}};
  recording::Script.StatusResult = 4;  // the device has gone: no point waiting
  EXPECT_EQ(device_->Read(buffer_.data(), 1000, 16), 0);
  EXPECT_EQ(recording::Calls, Calls{"FT_GetStatus"});

  recording::Reset();
  recording::Script.Arrivals = {{0, "data"}};
  recording::Script.ClaimedExtra = 1000;  // a count beyond what was asked is not believed
  EXPECT_EQ(device_->Read(buffer_.data(), 100, 16), 4);
}

TEST(MakerRead, OneLibraryReadOfAtMostTheCapacityWhateverTheTimeoutAndStatus) {
  recording::Reset();
  auto ql = recording::QlTable();
  const TDeviceChannel channel(nullptr, ql.get(), recording::Clock());
  const std::unique_ptr<TOpenDevice> device = channel.Open({{TDriverKind::Ql, "12"}, 3}).Device;
  ASSERT_NE(device, nullptr);
  std::array<uint8_t, 16> buffer{};
  for (const uint32_t timeout : {0u, 5000u}) {
    recording::Calls.clear();
    recording::Script.Arrivals = {{0, "0123456789"}};
    recording::Script.ReadStatus = 7;  // the status is not looked at
    EXPECT_EQ(device->Read(buffer.data(), timeout, 8), 8);
    EXPECT_EQ(recording::Calls, Calls{"QL_ReadNotTimeOut 8 preset 0"});
    EXPECT_EQ(recording::Queued(), "89");
    recording::Calls.clear();
    EXPECT_EQ(device->Read(buffer.data(), timeout, 8), 2);
  }
  recording::Script.Arrivals = {{0, "abc"}};
  recording::Script.ClaimedExtra = 100;
  EXPECT_EQ(device->Read(buffer.data(), 0, 8), 8);
  recording::Reset();
}

// Whether the pause finishes on the processor (few pausing at once) or sleeps it all (many at
// once, the processors shared), and whatever else the machine does, it must never come back
// before the time asked, or the device gets its parts too close together.
TEST(ChannelPause, NeverEndsBeforeTheTimeAskedAloneOrAmongMany) {
  using Clock = std::chrono::steady_clock;
  struct Case {
    int threads;
    uint32_t ms;
    int pauses;
  };
  const Case cases[] = {{1, 1, 60}, {1, 2, 30}, {1, 5, 10}, {2, 1, 60}, {8, 1, 60}, {64, 1, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.ms) + " ms");
    std::atomic<int> short_pauses{0};
    std::atomic<int64_t> shortest_us{std::numeric_limits<int64_t>::max()};
    std::vector<std::thread> threads;
    for (int t = 0; t < c.threads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < c.pauses; ++i) {
          const Clock::time_point start = Clock::now();
          TChannelClock::SleepMs(c.ms);
          const auto took = Clock::now() - start;
          const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
          int64_t seen = shortest_us.load();
          while (us < seen && !shortest_us.compare_exchange_weak(seen, us)) {
          }
          if (took < std::chrono::milliseconds(c.ms)) {
            ++short_pauses;
          }
        }
      });
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
    EXPECT_EQ(short_pauses.load(), 0) << "shortest " << shortest_us.load() << " us";
  }
}

}  // namespace
}  // namespace updater
