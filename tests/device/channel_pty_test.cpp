// The channel against both real libraries over their real lines: the test plays the device on
// the pty's master side (the maker's kind) or on the socket the stand-in D2XX connects to.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "DeviceChannel.h"
#include "loaded_libs.h"
#include "pty_device.h"

namespace updater {
namespace {

using testing_pty::TDeviceDir;
using testing_pty::TDeviceEnd;

// Publishes a device under the convention of a driver kind and points that library at the
// folder.
class Publisher {
 public:
  Publisher() {
    ::setenv("ZIZUZ_DEVICE_DIR", maker_dir_.Path().c_str(), 1);
    ::setenv("FTD2XX_SIM_DIR", ftdi_dir_.Path().c_str(), 1);
  }
  // The address the scan would find it at.
  TDeviceAddress Publish(TDriverKind driver, const std::string& serial,
                         const TDeviceEnd& device) const {
    if (driver == TDriverKind::Ftdi) {
      ftdi_dir_.Link(serial, device.Path());
      ftdi_dir_.WriteFile(serial + ".desc", "Veltorium Tracker");
      return {{driver, serial}, kFtdiListCode};
    }
    maker_dir_.Link(testing_pty::MakerEntry(serial, 1), device.Path());
    return {{driver, serial}, 1};
  }

 private:
  TDeviceDir maker_dir_;
  TDeviceDir ftdi_dir_;
};

std::string Text(const uint8_t* bytes, int32_t n) {
  return std::string(reinterpret_cast<const char*>(bytes), n > 0 ? static_cast<size_t>(n) : 0);
}

std::vector<uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

class ChannelOverPty : public ::testing::TestWithParam<TDriverKind> {
 protected:
  void SetUp() override {
    ASSERT_NE(testing_pty::StandInFtdi(), nullptr);
    ASSERT_NE(testing_pty::Zizuz(), nullptr);
    address_ = publisher_.Publish(GetParam(), "4242", *device_);
  }
  TOpenDevice& Open() {
    open_ = channel_.Open(address_).Device;
    EXPECT_NE(open_, nullptr);
    return *open_;
  }

  Publisher publisher_;
  std::unique_ptr<TDeviceEnd> device_ =
      testing_pty::MakeDevice(GetParam() == TDriverKind::Ftdi ? 0 : 1);
  TDeviceAddress address_;
  TDeviceChannel channel_{testing_pty::StandInFtdi(), testing_pty::Zizuz()};
  std::unique_ptr<TOpenDevice> open_;
  std::array<uint8_t, 80> buffer_{};
};

TEST_P(ChannelOverPty, ExchangesARequestAndItsReplyThenClosesForTheNextUse) {
  std::string request;
  for (int i = 0; i < 130; ++i) {
    request.push_back(static_cast<char>('!' + i % 90));
  }
  const std::string reply = "14-byte reply.";
  for (int use = 0; use < 2; ++use) {
    std::unique_ptr<TOpenDevice> device = channel_.Open(address_).Device;
    ASSERT_NE(device, nullptr) << use;
    const auto bytes = Bytes(request);
    ASSERT_TRUE(device->Write(bytes.data(), static_cast<uint32_t>(bytes.size())));
    EXPECT_EQ(device_->Receive(request.size()), request);
    device_->Send(reply);
    const int32_t n = device->Read(buffer_.data(), 1000, 64);
    EXPECT_EQ(Text(buffer_.data(), n), reply);
  }
}

TEST_P(ChannelOverPty, AReplyLongerThanTheCapacityLeavesTheRestQueued) {
  TOpenDevice& device = Open();
  device_->Send("0123456789abcdefghij");
  EXPECT_EQ(Text(buffer_.data(), device.Read(buffer_.data(), 1000, 8)), "01234567");
  EXPECT_EQ(Text(buffer_.data(), device.Read(buffer_.data(), 1000, 64)), "89abcdefghij");
}

TEST_P(ChannelOverPty, ASilentDeviceGivesZeroAndAZeroedBuffer) {
  TOpenDevice& device = Open();
  buffer_.fill(0xEE);
  EXPECT_EQ(device.Read(buffer_.data(), 30, 16), 0);
  EXPECT_EQ(buffer_[15], 0);
  EXPECT_EQ(buffer_[16], 0xEE);
}

TEST_P(ChannelOverPty, OnlyThePublishedDeviceOpens) {
  for (const char* serial : {"-1", "424", "42420", "999"}) {
    TDeviceAddress other = address_;
    other.Id.Serial = serial;
    EXPECT_EQ(channel_.Open(other).Device, nullptr) << serial;
  }
  // The other library does not know it either.
  TDeviceAddress other_kind = address_;
  other_kind.Id.Kind = GetParam() == TDriverKind::Ftdi ? TDriverKind::Ql : TDriverKind::Ftdi;
  EXPECT_EQ(channel_.Open(other_kind).Device, nullptr);
  Open();
}

// The device goes away while a read waits for it: the read fails instead of hanging, and so
// does everything after it until the record is closed.
TEST_P(ChannelOverPty, ALineVanishingMidReadFailsEveryCall) {
  TOpenDevice& device = Open();
  if (GetParam() == TDriverKind::Ql) {
    // Outlast the hang-up: the library's handles are its own small numbers, the first 1.
    for (uint32_t handle = 1; handle < 64; ++handle) {
      testing_pty::Zizuz()->QL_SetTimeouts(handle, 5000, 200);
    }
  }
  std::thread unplug([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    device_->Hangup();
  });
  EXPECT_EQ(device.Read(buffer_.data(), 5000, 16), 0);
  unplug.join();
  const auto bytes = Bytes("FL_READ_VERSION$");
  EXPECT_FALSE(device.Write(bytes.data(), static_cast<uint32_t>(bytes.size())));
  EXPECT_EQ(device.Read(buffer_.data(), 50, 16), 0);
  device.Close();
}

INSTANTIATE_TEST_SUITE_P(BothLibraries, ChannelOverPty,
                         ::testing::Values(TDriverKind::Ftdi, TDriverKind::Ql), [](const auto& p) {
                           return p.param == TDriverKind::Ftdi ? "Ftdi" : "Maker";
                         });

// A maker's tracker open through the channel is held: a second open, of this process or any
// other, fails as held with the tty's path, which is what the scan and the job tell the user.
TEST(ChannelHeld, ATtyInUseFailsAsHeldAndOpensOnceFree) {
  ASSERT_NE(testing_pty::Zizuz(), nullptr);
  const Publisher publisher;
  const TDeviceChannel channel(nullptr, testing_pty::Zizuz());
  testing_pty::TPtyDevice device;
  const TDeviceAddress address = publisher.Publish(TDriverKind::Ql, "4242", device);
  std::unique_ptr<TOpenDevice> first = channel.Open(address).Device;
  ASSERT_NE(first, nullptr);
  const TOpened second = channel.Open(address);
  EXPECT_EQ(second.Device, nullptr);
  EXPECT_TRUE(second.Failure.Held()) << second.Failure.Errno;
  EXPECT_FALSE(second.Failure.PermissionDenied());
  EXPECT_EQ(second.Failure.Path, device.TtyPath());
  first->Close();
  EXPECT_NE(channel.Open(address).Device, nullptr);
}

// Several devices of both kinds, each on a thread of its own, through one channel.
TEST(ChannelThreads, DevicesOnDifferentThreadsDoNotDisturbEachOther) {
  ASSERT_NE(testing_pty::StandInFtdi(), nullptr);
  ASSERT_NE(testing_pty::Zizuz(), nullptr);
  const Publisher publisher;
  const TDeviceChannel channel(testing_pty::StandInFtdi(), testing_pty::Zizuz());
  constexpr int kDevices = 4;
  std::vector<std::unique_ptr<TDeviceEnd>> devices;
  std::vector<TDeviceAddress> addresses;
  for (int i = 0; i < kDevices; ++i) {
    devices.push_back(testing_pty::MakeDevice(i % 2));
    addresses.push_back(publisher.Publish(i % 2 == 0 ? TDriverKind::Ftdi : TDriverKind::Ql,
                                          std::to_string(100 + i), *devices.back()));
  }
  std::array<int, kDevices> good_exchanges{};
  std::vector<std::thread> threads;
  for (int i = 0; i < kDevices; ++i) {
    threads.emplace_back([&, i] {
      const std::unique_ptr<TOpenDevice> device = channel.Open(addresses[i]).Device;
      if (!device) {
        return;
      }
      std::array<uint8_t, 64> reply{};
      for (int round = 0; round < 20; ++round) {
        const std::string request(70, static_cast<char>('a' + i));
        const std::string answer =
            "device " + std::to_string(i) + " round " + std::to_string(round);
        const auto bytes = Bytes(request);
        const bool sent = device->Write(bytes.data(), 70);
        const bool heard = devices[i]->Receive(70) == request;
        devices[i]->Send(answer);
        const int32_t n = device->Read(reply.data(), 1000, 64);
        good_exchanges[i] += sent && heard && Text(reply.data(), n) == answer ? 1 : 0;
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  for (int i = 0; i < kDevices; ++i) {
    EXPECT_EQ(good_exchanges[i], 20) << "device " << i;
  }
}

}  // namespace
}  // namespace updater
