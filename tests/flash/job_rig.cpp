/*
 * Builds the shared fixture for the write-job tests. On first use, a process-wide Libraries object
 * creates a temporary root with one directory per driver kind, points both driver libraries at
 * those directories through the environment, loads the libraries and wraps them in a single
 * TDeviceChannel. Each TrackerRig then starts its own TrackerHost, which publishes into the same
 * directories, and stops it on destruction. RecordingHost plays the main window: it serves an
 * image according to its LoadMode and records the job's log lines and progress steps. RunJob joins
 * MakeJob and StartJob and pumps the dispatcher until the end handler has copied the job's
 * outcome, and Summary shortens a tracker's request log for comparison.
 */
#include "job_rig.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "EmbeddedImage.h"
#include "FirmwareBlock.h"

namespace flashtest {

namespace {

// Upper bound, in milliseconds, on RunJob's pumping; past it the test fails with "the job did not
// end".
constexpr int kJobTimeoutMs = 120000;

// Resolves the running binary through /proc/self/exe, so the libraries are found beside it
// whatever the working directory; the trailing slash lets callers append a name.
std::string ExecutableDir() {
  return std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/";
}

// Directories and libraries are process-wide: the libraries read the directories from the
// environment, and a loaded library stays loaded.
struct Libraries {
  std::string root;
  std::string zizuz_dir;
  std::string ftdi_dir;
  std::unique_ptr<TFtdiLibrary> ftdi;
  std::unique_ptr<TQlLibrary> ql;
  std::unique_ptr<TDeviceChannel> channel;

  Libraries() {
    // mkdtemp replaces the six X characters in place, which is why the pattern is a writable array
    // rather than a literal.
    char pattern[] = "/tmp/flash-job-XXXXXX";
    root = mkdtemp(pattern);
    zizuz_dir = root + "/zizuz";
    ftdi_dir = root + "/ftdi";
    std::filesystem::create_directories(zizuz_dir);
    std::filesystem::create_directories(ftdi_dir);
    // Both variables are set before either library is loaded.
    setenv("ZIZUZ_DEVICE_DIR", zizuz_dir.c_str(), 1);
    setenv("FTD2XX_SIM_DIR", ftdi_dir.c_str(), 1);
    const std::string bin = ExecutableDir();
    ql = LoadQLLibrary(bin);
    ftdi = LoadFtdiLibrary(bin + "d2xx-sim/");
    // The channel keeps raw pointers to both libraries; it is declared last, so it is destroyed
    // before either of them.
    channel = std::make_unique<TDeviceChannel>(ftdi.get(), ql.get());
  }
  // At the process's end: the test binary leaves no folder behind.
  ~Libraries() {
    // The error_code overload keeps remove_all from throwing out of a destructor that runs at
    // process exit.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  Libraries(const Libraries&) = delete;
  Libraries& operator=(const Libraries&) = delete;
};

// The function-local static is built once, on the first rig or Channel() call, and destroyed at
// process exit.
Libraries& Shared() {
  static Libraries libraries;
  return libraries;
}

}  // namespace

// Counts every call and empties blocks before choosing by mode. Fail returns an error and leaves
// image untouched. Oversize sets only the version. Embedded parses the program's own image. Image
// yields one block of payload at address, which stays -1 unless the test sets it.
TImageError RecordingHost::LoadImage(TFirmwareBlockList& blocks, TImageInfo& image) {
  ++loads;
  FreeBlocks(blocks);
  switch (mode) {
    case LoadMode::Fail:
      return TImageError::Unreadable;
    case LoadMode::Oversize:
      image.Version = version;
      return TImageError::TooLarge;
    case LoadMode::Embedded: {
      std::optional<std::vector<uint8_t>> bytes = ReadEmbeddedImage();
      if (!bytes) {
        return TImageError::NoResource;
      }
      image.Loaded = true;
      return ParseFirmwareImage(bytes->data(), bytes->size(), image.Version, blocks).Error;
    }
    case LoadMode::Image:
      break;
  }
  image.Loaded = true;
  image.Version = version;
  blocks.push_back(std::make_unique<TFirmwareBlock>(
      *TFirmwareBlock::Make(payload.data(), static_cast<int32_t>(payload.size()), address)));
  return TImageError::None;
}

TLogSink RecordingHost::Sink() {
  return [this](TLogEntry entry) {
    // A line without a device gets serial 0; a device whose serial is not a number gets -1.
    const int32_t serial = entry.Device ? SerialNumber(entry.Device->Serial).value_or(-1) : 0;
    LogDevLine(entry.Kind, serial, entry.Text);
  };
}

void RecordingHost::LogDevLine(int kind, int32_t serial, const std::string& text) {
  lines.push_back({kind, serial, text});
  // on_line runs after the line is stored, so it sees this line through lines.back() or Texts().
  if (on_line) {
    on_line(lines.back());
  }
}

// Called on the job thread for every progress notice. Only a change in PartsDone is recorded, as
// the bar's percentage, and counted in the atomic that the main thread may poll. parts_done_
// starts at 0, so the first recorded step is the first finished part.
void RecordingHost::Stepped(const TJobSteps& steps) {
  if (steps.PartsDone == parts_done_) {
    return;  // counts of an erase; the bar has not moved
  }
  parts_done_ = steps.PartsDone;
  progress.push_back(steps.Percent());
  ++progress_steps_;
}

std::vector<std::string> RecordingHost::Texts() const {
  // Matches "(" at the very start, then six or more spaces, minus signs or digits, then ")". So "(
  // 123) text" becomes "(T) text", while "(12) text" stays unchanged.
  static const std::regex prefix(R"(^\([ \-0-9]{6,}\))");
  std::vector<std::string> texts;
  for (const LoggedLine& line : lines) {
    texts.push_back(
        std::regex_replace(line.text, prefix, "(T)", std::regex_constants::format_first_only));
  }
  return texts;
}

// Texts and lines are matched index by index, so the text and the kind must belong to the same
// line; Texts is rebuilt on every call.
bool RecordingHost::Has(int kind, const std::string& text) const {
  const std::vector<std::string> texts = Texts();
  for (size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == text && lines[i].kind == kind) {
      return true;
    }
  }
  return false;
}

TrackerRig::TrackerRig() {
  Libraries& libraries = Shared();
  // EXPECT rather than ASSERT: a missing library is reported, but the rig is still built and the
  // test fails further on.
  EXPECT_NE(libraries.ql, nullptr) << "libZIZUZ.so did not load";
  EXPECT_NE(libraries.ftdi, nullptr) << "the stand-in libftd2xx.so did not load";
  sim::HostOptions options;
  // The host publishes into the directories the libraries were pointed at, so every tracker it
  // adds is visible to them.
  options.dirs = {libraries.zizuz_dir, libraries.ftdi_dir};
  host_ = std::make_unique<sim::TrackerHost>(options);
  host_->Start();
}

TrackerRig::~TrackerRig() {
  // Withdraws this rig's trackers, so the next rig in the same process starts with empty shared
  // directories.
  host_->Stop();
}

bool TrackerRig::Add(const sim::TrackerConfig& config) {
  std::string error;
  const bool added = host_->Add(config, &error);
  EXPECT_TRUE(added) << error;
  // Returns true only when the host accepted the config and the tracker then appeared in its
  // configured mode; a refusal prints the host's error text.
  return added && host_->WaitPlugged(config.serial, config.mode);
}

const TDeviceChannel& TrackerRig::Channel() const {
  return *Shared().channel;
}

TJobDevice TrackerRig::Device(const sim::TrackerConfig& config) const {
  const bool ftdi = config.driver == sim::DriverKind::Ftdi;
  TJobDevice device;
  // An FTDI device carries kFtdiListCode in the second part of its address; a maker device carries
  // 0.
  device.Address = {{ftdi ? TDriverKind::Ftdi : TDriverKind::Ql, config.serial},
                    static_cast<uint16_t>(ftdi ? kFtdiListCode : 0)};
  device.Facts.Mode = TDeviceMode::BootLoader;
  device.Facts.ProcessorId = config.processorId;
  // A version string that does not parse fails the test, but the device is still returned.
  EXPECT_TRUE(device.Facts.Firmware.Parse(config.firmwareVersion));
  EXPECT_TRUE(device.Facts.BootLoader.Parse(config.bootVersion));
  return device;
}

std::unique_ptr<TWriteThread> MakeJob(TDispatcher& dispatcher, RecordingHost& host,
                                      const TDeviceChannel& channel, const TJobDevice& device) {
  return std::make_unique<TWriteThread>(dispatcher, host, channel, device, host.Sink(),
                                        host.Progress());
}

void StartJob(TWriteThread& job, JobOutcome& outcome) {
  // The end handler joins the thread before taking the outcome and writes through a reference, so
  // both job and outcome must outlive the handler.
  EXPECT_TRUE(job.Start([&job, &outcome] {
    job.Join();
    const TJobOutcome done = job.TakeOutcome();
    outcome.ended = true;
    outcome.result = done.ResultCode;
    outcome.last_reply = done.LastReply;
    outcome.first_sector = done.FirstSector;
    outcome.last_sector = done.LastSector;
    outcome.total_parts = done.Steps.TotalParts;
    outcome.parts_done = done.Steps.PartsDone;
    outcome.serial = SerialNumber(done.Device.Serial).value_or(-1);
  }));
}

// The job is destroyed when RunJob returns, so a pointer kept by before_start is valid only until
// then.
JobOutcome RunJob(TDispatcher& dispatcher, RecordingHost& host, const TDeviceChannel& channel,
                  const TJobDevice& device,
                  const std::function<void(TWriteThread&)>& before_start) {
  JobOutcome outcome;
  const std::unique_ptr<TWriteThread> job = MakeJob(dispatcher, host, channel, device);
  if (before_start) {
    before_start(*job);
  }
  StartJob(*job, outcome);
  EXPECT_TRUE(dispatcher.PumpUntil([&] { return outcome.ended; }, kJobTimeoutMs))
      << "the job did not end";
  return outcome;
}

TFirmwareVersion Version(const std::string& family, uint16_t number, const std::string& suffix) {
  TFirmwareVersion version;
  version.Family = family;
  version.Number = number;
  version.Suffix = suffix;
  return version;
}

// Run-length encodes the request log. Erase codes 1 and 6 become "e", write codes 2 and 7 become
// "w", and repeats of the same item get a count. For example, an erase of sector 4, three writes
// to sector 4 and code 11 give "e4 w4x3 F".
std::string Summary(const std::vector<sim::RequestRecord>& requests) {
  std::string out;
  std::string previous;
  int repeat = 0;
  auto flush = [&] {
    // previous is empty only before the first request, so an empty log yields an empty string.
    if (previous.empty()) {
      return;
    }
    if (!out.empty()) {
      out += ' ';
    }
    out += previous;
    if (repeat > 1) {
      out += 'x' + std::to_string(repeat);
    }
  };
  for (const sim::RequestRecord& r : requests) {
    std::string item;
    switch (r.code) {
      case 1:
      case 6:
        item = "e" + std::to_string(r.sector);
        break;
      case 2:
      case 7:
        item = "w" + std::to_string(r.sector);
        break;
      case 11:
        item = "F";
        break;
      case 12:
        item = "f";
        break;
      default:
        item = "?" + std::to_string(r.code);
    }
    if (item == previous) {
      ++repeat;
      continue;
    }
    flush();
    previous = item;
    repeat = 1;
  }
  // The last run is still pending when the loop ends, so it is flushed here.
  flush();
  return out;
}

}  // namespace flashtest
