/*
 * Implements the scan and tracker test rigs. ScanRig::Run builds a scan context from the rig's
 * library tables, shared channel, notices and known-device list. It then starts a TDeviceScan on
 * the rig's dispatcher and pumps that dispatcher until the end handler has copied the result into
 * a ScanOutcome. Listing marks are posted to the dispatcher, so DevList is changed only on the
 * pumping thread. TrackerRig points both libraries and the simulated host at its temporary
 * directory through environment variables before loading and starting them.
 */
#include "scan_rig.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <ostream>

namespace discovery_test {

using namespace updater;

std::ostream& operator<<(std::ostream& out, const Line& line) {
  return out << "{" << line.kind << ", " << line.serial << ", \"" << line.text << "\"}";
}

std::string BinDir() {
  // Reads /proc/self/exe, so this works only on Linux; the trailing slash lets callers append
  // names directly.
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/";
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "discovery-XXXXXX").string();
  // mkdtemp fills in the XXXXXX within the string's own buffer, so pattern holds the created path
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ec);
}

ScanRig::ScanRig(const TFtdiLibrary* ftdi, const TQlLibrary* ql, TChannelClock clock)
    : ftdi_(ftdi), ql_(ql), clock_(clock), channel_(ftdi, ql, clock) {}

ScanRig::~ScanRig() {
  // Runs before any member is destroyed, so channel_ and DevList still exist while the dispatcher
  // shuts down.
  Dispatcher.Shutdown();
}

namespace {

Line LineOf(const TLogEntry& entry) {
  // An entry without a device gets serial 0; a device serial that SerialNumber cannot turn into a
  // number gets -1.
  int32_t serial = 0;
  if (entry.Device) {
    serial = SerialNumber(entry.Device->Serial).value_or(-1);
  }
  return {entry.Kind, serial, entry.Text};
}

std::unique_ptr<Record> RecordOf(const TFoundDevice& found) {
  auto record = std::make_unique<Record>();
  record->Id = found.Id();
  record->Serial = SerialNumber(found.Id().Serial).value_or(-1);
  record->ListCode = found.Address.ListCode;
  // 0 for the Ftdi kind, 1 for every other kind.
  record->Driver = found.Id().Kind == TDriverKind::Ftdi ? 0 : 1;
  record->BootMode = found.Facts.InBootLoader();
  record->BootStarted = found.Facts.BootStarted;
  record->Failed = found.Failed;
  record->ProcessorId = found.Facts.ProcessorId;
  record->FirmwareVersion = found.Facts.Firmware;
  record->BootVersion = found.Facts.BootLoader;
  return record;
}

}  // namespace

std::unique_ptr<Record> Known(const char* serial) {
  auto record = std::make_unique<Record>();
  record->Id = {TDriverKind::Ql, serial};
  record->Serial = SerialNumber(serial).value_or(-1);
  record->Driver = 1;
  return record;
}

ScanOutcome ScanRig::Run() {
  ScanOutcome outcome;
  TScanContext context;
  context.Ftdi = ftdi_;
  context.Ql = ql_;
  context.Channel = &channel_;
  for (const auto& known : DevList) {
    // The flag is true only for a device waiting for its re-plug: BootStarted true and BootMode
    // false gives true.
    context.Known.push_back({known->Id, !known->BootMode && known->BootStarted});
  }
  context.Clock = clock_;
  context.Notices = &Notices;
  // Capturing outcome by reference holds because Run returns only after the end handler has run.
  context.Sink = [&outcome](TLogEntry entry) { outcome.Lines.push_back(LineOf(entry)); };
  // The marks, as the session applies them (a job on a gone device is told to stop).
  context.OnListed = [this](TScanListing listing) {
    Dispatcher.Post([this, listing = std::move(listing)] {
      for (const auto& known : DevList) {
        const auto in = [&](const std::vector<TDeviceId>& ids) {
          return std::find(ids.begin(), ids.end(), known->Id) != ids.end();
        };
        // Gone and returned devices are both marked removed and unplugged; a present one only
        // loses Removed, and Unplugged stays set.
        if (in(listing.Gone) || in(listing.Returned)) {
          known->Removed = true;
          known->Unplugged = true;
        } else if (in(listing.Present)) {
          known->Removed = false;
        }
      }
    });
  };
  TDeviceScan scan(Dispatcher, std::move(context));
  bool ended = false;
  EXPECT_TRUE(scan.Start([&] {
    // Joining first ensures the scan thread has finished before its result is taken.
    scan.Join();
    TScanResult result = scan.TakeResult();
    outcome.ErrorCode = result.ErrorCode;
    outcome.LastReply = result.LastReply;
    for (const TFoundDevice& found : result.NewDevices) {
      outcome.NewDevices.push_back(RecordOf(found));
    }
    for (const TLogEntry& notice : result.Notices) {
      outcome.Notices.push_back(LineOf(notice));
    }
    ended = true;
  }));
  // Pumping runs the posted marks and the end handler until ended is set or the limit passes.
  EXPECT_TRUE(Dispatcher.PumpUntil([&] { return ended; }, 120000)) << "the scan never ended";
  return outcome;
}

TrackerRig::TrackerRig(int replug_ms) {
  const std::string zizuz_dir = Dir.Path() + "/by-id";
  const std::string ftdi_dir = Dir.Path() + "/ftdi";
  // These variables are set before the libraries load and the host starts, so all of them see the
  // rig's folders.
  setenv("ZIZUZ_DEVICE_DIR", zizuz_dir.c_str(), 1);
  setenv("FTD2XX_SIM_DIR", ftdi_dir.c_str(), 1);
  // The rig's own system root: kernel-tty trackers publish their facts there, and the machine's
  // own kernel drivers play no part.
  const std::string root = Dir.Path() + "/root";
  std::filesystem::create_directories(root);
  setenv("UPDATER_SYSTEM_ROOT", root.c_str(), 1);
  Ql = LoadQLLibrary(BinDir());
  Ftdi = LoadFtdiLibrary(BinDir() + "d2xx-sim/");
  sim::HostOptions options;
  options.dirs = {zizuz_dir, ftdi_dir, root};
  options.replugMs = replug_ms;
  Host = std::make_unique<sim::TrackerHost>(options);
  Host->Start();
}

TrackerRig::~TrackerRig() {
  // The host stops first, before Dir, destroyed after this body, removes its folders.
  Host.reset();
  unsetenv("UPDATER_SYSTEM_ROOT");
}

void TrackerRig::Plug(sim::TrackerConfig config) {
  // config is moved into Add, so serial and mode are copied out first.
  const std::string serial = config.serial;
  const sim::TrackerMode mode = config.mode;
  ASSERT_TRUE(Host->Add(std::move(config)));
  ASSERT_TRUE(Host->WaitPlugged(serial, mode, std::chrono::seconds(10)));
}

sim::TrackerConfig Tracker(const std::string& serial, sim::DriverKind driver,
                           sim::TrackerMode mode) {
  sim::TrackerConfig config;
  config.serial = serial;
  config.driver = driver;
  config.mode = mode;
  return config;
}

std::vector<std::string> Received(const sim::TrackerHost& host, const std::string& serial) {
  std::vector<std::string> seen;
  for (const auto& request : host.Requests(serial)) {
    // A request with a nonzero frameNumber shows as "F" plus its code, e.g. code 4 gives "F4";
    // otherwise its text is shown.
    seen.push_back(request.frameNumber != 0 ? std::string("F").append(std::to_string(request.code))
                                            : request.text);
  }
  return seen;
}

}  // namespace discovery_test
