// FTDI trackers behind the kernel's serial driver, as the device layer sees them: listed from
// the by-id folder by their USB device's facts, opened exclusively, a boot-loader query
// exchanged, the latency timer asked for, and the tracker vanishing under an open port. The
// trackers are a real tracker-sim process on pseudo-terminals, its system tree the root the
// lookups are pointed at.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BootFrame.h"
#include "FtdiTtyListing.h"
#include "FtdiTtyPort.h"
#include "UsbSerialFacts.h"
#include "sim_process.h"

namespace updater {
namespace {

namespace fs = std::filesystem;
using testing_sim::TSimProcess;

constexpr uint32_t kReadTimeoutMs = 1000;
// The sim's processor identifier by default, and the reply to the query for it.
constexpr uint32_t kSimProcessor = 0x26013F37;
constexpr size_t kProcessorReplySize = kBootHeaderSize + 4;

class FtdiTtyTrackers : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ftdi-tty-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    root_ = {dir_ + "/root", "6.1.0-test"};
  }
  void TearDown() override {
    sim_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Starts tracker-sim with these trackers and waits until each is published.
  void Start(const std::vector<std::string>& specs) {
    std::vector<std::string> args{"--zizuz-dir", ById(),       "--system-root",
                                  root_.Dir,     "--dump-dir", dir_ + "/dump"};
    for (const std::string& spec : specs) {
      args.push_back("--tracker");
      args.push_back(spec);
    }
    sim_ = std::make_unique<TSimProcess>(args);
    ASSERT_TRUE(sim_->Running());
    for (const std::string& spec : specs) {
      const std::string serial = spec.substr(7, spec.find(',') - 7);  // "serial=..."
      ASSERT_NE(sim_->TakeLine("published " + serial + " "), "") << spec;
    }
  }

  std::string ById() const { return dir_ + "/by-id"; }
  std::string Entry(const std::string& serial) const {
    return ById() + "/usb-FTDI_Veltorium_" + serial + "-if00-port0";
  }

  std::unique_ptr<TFtdiTtyPort> OpenTracker(const std::string& serial,
                                            TFtdiTtyOptions options = {}) {
    TFtdiTtyOpen opened = TFtdiTtyPort::Open(Entry(serial), root_, options);
    EXPECT_TRUE(opened.Port) << "open failed, errno " << opened.Error.Errno;
    return std::move(opened.Port);
  }

  std::string dir_;
  TSystemRoot root_;
  std::unique_ptr<TSimProcess> sim_;
};

// Sends the query for the processor and collects its reply, a read at a time.
std::vector<uint8_t> QueryProcessor(TFtdiTtyPort& port) {
  const TBootRequest request = BuildBootRequest(kBootQueryProcessor, kBootNoSector, 0);
  const TTtyTransfer sent = port.WritePart(request.data(), request.size());
  EXPECT_FALSE(sent.Error) << "errno " << sent.Error.Errno;
  EXPECT_EQ(sent.Count, request.size());
  std::vector<uint8_t> reply;
  while (reply.size() < kProcessorReplySize) {
    uint8_t buffer[64] = {};
    const TTtyTransfer got = port.Read(buffer, sizeof buffer, kReadTimeoutMs);
    if (got.Error) {
      ADD_FAILURE() << "read failed, fault " << static_cast<int>(got.Error.Fault);
      break;
    }
    reply.insert(reply.end(), buffer, buffer + got.Count);
  }
  return reply;
}

void ExpectProcessorReply(const std::vector<uint8_t>& reply) {
  ASSERT_EQ(reply.size(), kProcessorReplySize);
  const auto header = ReadBootHeader(reply);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->Code, kBootReplyDone);
  const uint32_t processor =
      reply[14] | reply[15] << 8 | reply[16] << 16 | static_cast<uint32_t>(reply[17]) << 24;
  EXPECT_EQ(processor, kSimProcessor);
}

TEST(FtdiTtyNames, OnlyUsbSerialPortLinksAreLookedAt) {
  struct Case {
    const char* name;
    bool port;
  };
  for (const Case& c : {Case{"usb-FTDI_Veltorium_A50285BI-if00-port0", true},
                        Case{"usb-FTDI_FT232R_USB_UART_0042-if01-port12", true},
                        Case{"usb-Veltorium_Tracker_77-if00", false},    // the maker's
                        Case{"usb-FTDI_Veltorium-if00-port0", false},    // no serial part
                        Case{"usb-FTDI_Veltorium_1-ifZ0-port0", false},  // interface number
                        Case{"usb-FTDI_Veltorium_1-if00-port", false},   // port number
                        Case{"pci-FTDI_Veltorium_1-if00-port0", false},  // not USB
                        Case{"usb-FTDI_Veltorium_1-if00-port0.tmp", false}}) {
    EXPECT_EQ(IsUsbSerialPortName(c.name), c.port) << c.name;
  }
}

TEST_F(FtdiTtyTrackers, ListsTrackersByTheirUsbDeviceNotByTheirName) {
  Start({"serial=6001,driver=ftdi-tty",
         // Serial text as the chip reports it, leading zeros and all.
         "serial=0042,driver=ftdi-tty",
         // Another FTDI adapter on the machine.
         "serial=6002,driver=ftdi-tty,desc=FT232R USB UART",
         // A name that looks right on a device of another vendor.
         "serial=6003,driver=ftdi-tty,vendor=10c4",
         // The maker's tracker in the same folder.
         "serial=77"});
  ASSERT_TRUE(fs::exists(fs::symlink_status(Entry("6003"))));

  const auto listed = ListFtdiTtyTrackers(ById(), root_);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].SerialText, "0042");
  EXPECT_EQ(listed[1].SerialText, "6001");
  for (const TFtdiTtyTracker& tracker : listed) {
    SCOPED_TRACE(tracker.SerialText);
    EXPECT_EQ(tracker.EntryPath, Entry(tracker.SerialText));
    EXPECT_EQ(tracker.EntryName, fs::path(tracker.EntryPath).filename());
    EXPECT_EQ(tracker.TtyPath, fs::canonical(tracker.EntryPath));
    EXPECT_EQ(tracker.TtyPath.rfind("/dev/pts/", 0), 0u);
    EXPECT_EQ(ReadAttribute(tracker.UsbDeviceFolder + "/serial"), tracker.SerialText);
  }
  // The facts come from the root the lookup is given, nowhere else.
  EXPECT_TRUE(ListFtdiTtyTrackers(ById(), {dir_ + "/elsewhere", "6.1.0-test"}).empty());
  EXPECT_TRUE(ListFtdiTtyTrackers(dir_ + "/no-such-folder", root_).empty());
}

TEST_F(FtdiTtyTrackers, ExchangesABootLoaderQueryAndLeavesTheRestQueued) {
  Start({"serial=6001,driver=ftdi-tty"});
  auto port = OpenTracker("6001");
  ASSERT_TRUE(port);
  ExpectProcessorReply(QueryProcessor(*port));

  // A read takes no more than its capacity; the rest is the next read's.
  const TBootRequest request = BuildBootRequest(kBootQueryProcessor, kBootNoSector, 0);
  ASSERT_FALSE(port->WritePart(request.data(), request.size()).Error);
  std::vector<uint8_t> reply(10);
  const TTtyTransfer first = port->Read(reply.data(), 10, kReadTimeoutMs);
  ASSERT_FALSE(first.Error);
  EXPECT_EQ(first.Count, 10u);
  while (reply.size() < kProcessorReplySize) {
    uint8_t buffer[64];
    const TTtyTransfer more = port->Read(buffer, sizeof buffer, kReadTimeoutMs);
    ASSERT_FALSE(more.Error);
    reply.insert(reply.end(), buffer, buffer + more.Count);
  }
  ExpectProcessorReply(reply);

  // Nothing more comes: a time-out, not a failure of the port.
  uint8_t buffer[64];
  const TTtyTransfer none = port->Read(buffer, sizeof buffer, 50);
  EXPECT_EQ(none.Error.Fault, TTtyFault::kTimeout);
  EXPECT_EQ(none.Count, 0u);
  EXPECT_FALSE(port->Gone());
}

// The fault another process gets opening the tracker, as its exit code.
int FaultOfOpenInAnotherProcess(const std::string& path, const TSystemRoot& root) {
  const pid_t child = ::fork();
  if (child == 0) {
    const TFtdiTtyOpen opened = TFtdiTtyPort::Open(path, root);
    ::_exit(static_cast<int>(opened.Error.Fault));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(FtdiTtyTrackers, IsHeldExclusivelyAcrossProcesses) {
  Start({"serial=6001,driver=ftdi-tty"});
  auto port = OpenTracker("6001");
  ASSERT_TRUE(port);
  EXPECT_EQ(FaultOfOpenInAnotherProcess(Entry("6001"), root_), static_cast<int>(TTtyFault::kHeld));
  // The refused open left the holder's line as it was.
  ExpectProcessorReply(QueryProcessor(*port));

  port.reset();
  EXPECT_EQ(FaultOfOpenInAnotherProcess(Entry("6001"), root_), static_cast<int>(TTtyFault::kNone))
      << "the hold ends with the port";
}

struct LatencyCase {
  const char* name;
  bool lower;
  bool attribute_missing;
  TLatencyState state;
  int chip_ms;  // the timer the chip holds its replies by afterwards
};

void PrintTo(const LatencyCase& c, std::ostream* os) {
  *os << c.name;
}

class FtdiTtyLatency : public FtdiTtyTrackers, public ::testing::WithParamInterface<LatencyCase> {};

TEST_P(FtdiTtyLatency, AskedOnOpenTheChipsTimerDrops) {
  const LatencyCase& c = GetParam();
  Start({"serial=6001,driver=ftdi-tty"});
  const auto listed = ListFtdiTtyTrackers(ById(), root_);
  ASSERT_EQ(listed.size(), 1u);
  struct stat info {};
  ASSERT_EQ(::stat(listed[0].TtyPath.c_str(), &info), 0);
  const auto facts = FindUsbSerialFacts(root_, info.st_rdev);
  ASSERT_TRUE(facts);
  ASSERT_FALSE(facts->LatencyTimer.empty());
  ASSERT_EQ(ReadAttribute(facts->LatencyTimer), "16");
  if (c.attribute_missing) {
    ASSERT_TRUE(fs::remove(facts->LatencyTimer));
  }

  TFtdiTtyOptions options;
  options.LowerLatency = c.lower;
  auto port = OpenTracker("6001", options);
  ASSERT_TRUE(port);
  EXPECT_EQ(port->Latency().State, c.state);
  if (!c.attribute_missing) {
    EXPECT_EQ(ReadAttribute(facts->LatencyTimer), std::to_string(c.chip_ms));
  }
  ExpectProcessorReply(QueryProcessor(*port));
  ASSERT_TRUE(sim_->Say("status 6001"));
  EXPECT_EQ(sim_->TakeLine("status 6001 "),
            "status 6001 plugged boot latency " + std::to_string(c.chip_ms));
}

INSTANTIATE_TEST_SUITE_P(
    Open, FtdiTtyLatency,
    ::testing::Values(LatencyCase{"Asked", true, false, TLatencyState::kLowered, 1},
                      LatencyCase{"LeftAlone", false, false, TLatencyState::kLeftAlone, 16},
                      // A pty has no low-latency flag either: nothing takes the request.
                      LatencyCase{"NoWayToAsk", true, true, TLatencyState::kRefused, 16}),
    [](const auto& row) { return std::string(row.param.name); });

struct VanishCase {
  const char* name;
  const char* spec;
  bool query_first;   // a reply is read before the tracker goes
  const char* cause;  // command given to the sim, or empty
  const char* event;  // the sim's line once the tracker is gone
};

void PrintTo(const VanishCase& c, std::ostream* os) {
  *os << c.name;
}

class FtdiTtyVanish : public FtdiTtyTrackers, public ::testing::WithParamInterface<VanishCase> {};

TEST_P(FtdiTtyVanish, LaterCallsFailAsGone) {
  const VanishCase& c = GetParam();
  Start({c.spec});
  auto port = OpenTracker("6001");
  ASSERT_TRUE(port);
  if (c.query_first) {
    ExpectProcessorReply(QueryProcessor(*port));
  }
  if (*c.cause != '\0') {
    ASSERT_TRUE(sim_->Say(c.cause));
  }
  ASSERT_NE(sim_->TakeLine(c.event), "");

  uint8_t buffer[64];
  const TTtyTransfer read = port->Read(buffer, sizeof buffer, kReadTimeoutMs);
  EXPECT_EQ(read.Error.Fault, TTtyFault::kGone);
  EXPECT_EQ(read.Error.Path, Entry("6001"));
  EXPECT_EQ(read.Count, 0u);
  EXPECT_TRUE(port->Gone());
  const TBootRequest request = BuildBootRequest(kBootQueryProcessor, kBootNoSector, 0);
  EXPECT_EQ(port->WritePart(request.data(), request.size()).Error.Fault, TTtyFault::kGone);
  EXPECT_EQ(port->Read(buffer, sizeof buffer, kReadTimeoutMs).Error.Fault, TTtyFault::kGone);
  port.reset();  // closes a hung-up tty without harm

  const TFtdiTtyOpen again = TFtdiTtyPort::Open(Entry("6001"), root_);
  EXPECT_EQ(again.Error.Fault, TTtyFault::kMissing);
}

INSTANTIATE_TEST_SUITE_P(Tty, FtdiTtyVanish,
                         ::testing::Values(VanishCase{"Unplugged", "serial=6001,driver=ftdi-tty",
                                                      false, "unplug 6001", "withdrawn 6001"},
                                           VanishCase{"GoneAfterItsReply",
                                                      "serial=6001,driver=ftdi-tty,vanish=1", true,
                                                      "", "vanished 6001"}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace updater
