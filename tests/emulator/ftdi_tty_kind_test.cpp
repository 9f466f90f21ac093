// The FTDI tracker behind the kernel's serial driver: its chip's buffer, its by-id link and the
// system tree it publishes, and the latency timer the chip reads from that tree.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "ChipBuffer.h"
#include "SimSystemTree.h"
#include "SimTestClient.h"

namespace simtest {
namespace {

namespace fs = std::filesystem;
using updater::sim::ChipBuffer;
using updater::sim::TrackerMode;

// One call to ChipBuffer::Push at atMs with the given number of bytes, and how many of them that
// call should return.
struct Push {
  int64_t atMs;
  size_t bytes;
  size_t leaves;  // at once
};

// dueMs is what DueMs must report after the last push.
struct ChipCase {
  const char* name;
  std::vector<Push> pushes;
  int64_t dueMs;  // -1: nothing waits afterwards
};

// Lets gtest print a case by its name.
void PrintTo(const ChipCase& c, std::ostream* os) {
  *os << c.name;
}

class ChipBufferCases : public ::testing::TestWithParam<ChipCase> {};

// Bytes are numbered as they are pushed, so that order and loss show as well as counts.
TEST_P(ChipBufferCases, FullPacketsLeaveAtOnceTheRestWhenTheTimerRunsOut) {
  // The cases fix the rules. 62-byte packets leave at once, and the rest waits 16 ms. In
  // TwoPacketsAndARest, 130 bytes at 100 release 124 and keep 6, due at 116. In
  // RestAfterAPacketStartsItsOwnWait, 10 bytes at 100 plus 60 at 105 make 70, of which 62 leave
  // and 8 wait until 105 + 16 = 121.
  constexpr int kLatencyMs = 16;
  ChipBuffer chip;
  Bytes sent;
  Bytes arrived;
  for (const Push& push : GetParam().pushes) {
    Bytes bytes(push.bytes);
    for (size_t i = 0; i < bytes.size(); ++i) {
      // The numbering wraps modulo 256, which still shows reordering within any short run.
      bytes[i] = static_cast<uint8_t>(sent.size() + i);
    }
    sent.insert(sent.end(), bytes.begin(), bytes.end());
    const auto out = chip.Push(bytes, push.atMs, kLatencyMs);
    EXPECT_EQ(out.size(), push.leaves) << "push at " << push.atMs;
    arrived.insert(arrived.end(), out.begin(), out.end());
  }
  EXPECT_EQ(chip.DueMs(), GetParam().dueMs);
  if (GetParam().dueMs >= 0) {
    // A release one ms early must return nothing. The release at the due time must empty the
    // buffer, which the Waiting check then confirms.
    EXPECT_TRUE(chip.Release(GetParam().dueMs - 1).empty()) << "left before its time";
    const auto rest = chip.Release(GetParam().dueMs);
    arrived.insert(arrived.end(), rest.begin(), rest.end());
  }
  EXPECT_EQ(chip.Waiting(), 0u);
  EXPECT_EQ(arrived, sent);
}

INSTANTIATE_TEST_SUITE_P(
    Chip, ChipBufferCases,
    ::testing::Values(
        ChipCase{"ShortReplyWaitsTheTimer", {{100, 18, 0}}, 116},
        ChipCase{"FullPacketLeavesAtOnce", {{100, 62, 62}}, -1},
        ChipCase{"TwoPacketsAndARest", {{100, 130, 124}}, 116},
        ChipCase{"TimerCountsFromTheFirstWaitingByte", {{100, 10, 0}, {105, 20, 0}}, 116},
        ChipCase{"RestAfterAPacketStartsItsOwnWait", {{100, 10, 0}, {105, 60, 62}}, 121}),
    [](const auto& row) { return std::string(row.param.name); });

// Drops one trailing newline, the way sysfs attribute text ends.
std::string Attribute(const fs::path& file) {
  std::string text = ReadFile(file.string());
  if (!text.empty() && text.back() == '\n') {
    text.pop_back();
  }
  return text;
}

// The sysfs folder /sys/dev/char/<major>:<minor> leads to for the tty at path.
fs::path TtyFolder(const std::string& root, const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  // The device's major and minor numbers name its /sys/dev/char link. canonical follows that link
  // into the device tree and returns an empty path on error, which the caller checks.
  const fs::path entry =
      fs::path(root) / "sys/dev/char" /
      (std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev)));
  std::error_code ec;
  return fs::canonical(entry, ec);
}

// One tracker takes the default description and vendor, and the other overrides both. Each by-id
// name is built from the description with spaces turned into underscores, followed by the serial
// and the interface and port suffix.
TEST_F(HostTest, FtdiTtyKindIsATerminalWithTheFactsOfItsUsbDevice) {
  const std::string tracker = AddTracker("serial=6101,driver=ftdi-tty");
  const std::string other =
      AddTracker("serial=6102,driver=ftdi-tty,desc=FT232R USB UART,vendor=10c4");
  ASSERT_TRUE(host_->WaitPlugged(tracker, TrackerMode::BootLoader));
  ASSERT_TRUE(host_->WaitPlugged(other, TrackerMode::BootLoader));
  const std::string root = dir_ + "/root";

  struct Expected {
    std::string serial, entry, vendor, product;
  };
  for (const Expected& e :
       {Expected{tracker, "usb-FTDI_Veltorium_6101-if00-port0", "0403", "Veltorium"},
        Expected{other, "usb-FTDI_FT232R_USB_UART_6102-if00-port0", "10c4", "FT232R USB UART"}}) {
    SCOPED_TRACE(e.serial);
    const std::string entry = dir_ + "/by-id/" + e.entry;
    EXPECT_EQ(host_->Status(e.serial).entryPath, entry);
    ASSERT_TRUE(IsSymlink(entry));
    EXPECT_EQ(LinkTarget(entry), host_->Status(e.serial).slavePath);
    const fs::path tty = TtyFolder(root, entry);
    ASSERT_FALSE(tty.empty()) << "no /sys/dev/char entry for the terminal";
    // tty folder <- port <- interface <- USB device, as the kernel lays it out.
    const fs::path port = tty.parent_path().parent_path();
    const fs::path usb = port.parent_path().parent_path();
    EXPECT_EQ(fs::read_symlink(tty / "subsystem").filename(), "tty");
    EXPECT_EQ(Attribute(usb / "idVendor"), e.vendor);
    EXPECT_EQ(Attribute(usb / "product"), e.product);
    EXPECT_EQ(Attribute(usb / "serial"), e.serial);
    // The latency timer starts at 16 ms.
    EXPECT_EQ(Attribute(port / "latency_timer"), "16");
    EXPECT_EQ(port / "latency_timer", fs::path(updater::sim::LatencyTimerPath(root, e.serial)));
  }
  EXPECT_TRUE(fs::is_directory(root + "/sys/module/ftdi_sio"));

  Client client(host_->Status(tracker).entryPath);
  // A framed request answered with code 128 shows that the terminal carries the boot-loader
  // protocol.
  EXPECT_EQ(client.Exchange(Request(10)).code(), 128);

  const std::string entry = host_->Status(tracker).entryPath;
  const fs::path tty = TtyFolder(root, entry);
  // Unplugging one tracker must remove its link and its tree, while the other tracker's link
  // stays.
  ASSERT_TRUE(host_->Unplug(tracker));
  EXPECT_FALSE(fs::exists(fs::symlink_status(entry)));
  EXPECT_FALSE(fs::exists(tty)) << "the tree goes with the device";
  EXPECT_TRUE(fs::exists(fs::symlink_status(host_->Status(other).entryPath)));
}

// The first exchange confirms the 16 ms default. After "1" is written into the attribute, the next
// exchange must show the new value both in Status and as a "latency" event line.
TEST_F(HostTest, ChipHoldsRepliesByTheTimerItReadsFromItsAttribute) {
  const std::string version(100, 'V');
  const std::string serial = AddTracker("serial=6201,driver=ftdi-tty,fw=" + version);
  auto client = Connect(serial);
  EXPECT_EQ(client->Exchange(Request(10)).code(), 128);
  EXPECT_EQ(host_->Status(serial).latencyMs, 16);

  // What the kernel's driver does when the host writes the attribute.
  std::ofstream(updater::sim::LatencyTimerPath(dir_ + "/root", serial)) << "1\n";
  // A long reply: a full packet leaves at once, the rest by the timer; nothing may be lost.
  const Reply reply = client->Exchange(Request(4));
  EXPECT_EQ(reply.code(), 128);
  EXPECT_EQ(reply.PayloadText(), version);
  EXPECT_EQ(host_->Status(serial).latencyMs, 1);
  const auto events = Events();
  EXPECT_NE(std::find(events.begin(), events.end(), "latency " + serial + " 1"), events.end());
}

// An empty third directory leaves the host without a system root. Adding the tracker succeeds, but
// plugging it fails on its thread. The host is scoped so that it is gone before the events are
// checked and the directory is removed.
TEST(FtdiTtyKind, NeedsASystemRootToBePlugged) {
  const std::string dir = MakeTempDir();
  updater::sim::HostOptions options;
  options.dirs = {dir + "/by-id", dir + "/ftdi", ""};
  std::vector<std::string> events;
  std::mutex mutex;
  options.onEvent = [&](const std::string& line) {
    std::lock_guard lock(mutex);
    events.push_back(line);
  };
  {
    updater::sim::TrackerHost host(options);
    updater::sim::TrackerConfig config;
    config.serial = "6301";
    config.driver = updater::sim::DriverKind::FtdiTty;
    ASSERT_TRUE(host.Add(config));
    host.Start();
    // The failure is reported by the tracker's thread, which then stays away.
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(mutex);
        if (!events.empty()) {
          break;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(host.Status("6301").plugged);
  }
  std::lock_guard lock(mutex);
  ASSERT_FALSE(events.empty());
  // rfind with position 0 returns 0 only when the line starts with the text.
  EXPECT_EQ(events.front().rfind("error 6301 an ftdi-tty tracker needs a system root", 0), 0u)
      << events.front();
  // The failed plug must leave no by-id link behind.
  EXPECT_FALSE(fs::exists(dir + "/by-id/usb-FTDI_Veltorium_6301-if00-port0"));
  RemoveTree(dir);
}

}  // namespace
}  // namespace simtest
