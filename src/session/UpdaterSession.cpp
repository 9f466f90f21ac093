#include "UpdaterSession.h"

#include "CrashReport.h"
#include "HotPlugSource.h"
#include "KernelFtdiDriver.h"
#include "Words.h"

namespace updater {

namespace {

constexpr int kDevTimerMs = 100;
constexpr int kRescanTimerMs = 3000;

}  // namespace

TUpdaterSession::TUpdaterSession(QObject* parent)
    : QObject(parent), device_timer_(this), rescan_timer_(this) {
  // The file is the log's first consumer. It writes each batch the log hands over at once; an
  // entry that cannot be written there is told by an entry of its own, after its batch.
  connect(&log_, &TEventLog::Entry, this, [this](const TLogEntry& entry) { log_file_.Add(entry); });
  connect(&log_, &TEventLog::Handed, this, &TUpdaterSession::WriteLogFile);
  // A worker's lines wake the main thread through the dispatcher, which gathers them with the
  // workers' steps: an empty step, before which the lines are handed over. They are handed over
  // before every step, so a worker's lines come before anything it queued after them (its end
  // above all).
  log_.SetWake([this] { dispatcher_.Post([] {}); });
  dispatcher_.SetBeforeStep([this] { log_.Flush(); });
  // A crash report ends with the log's last lines, kept where a crashed process can read them.
  connect(&log_, &TEventLog::Entry, this, [](const TLogEntry& entry) {
    const std::string line = words::LogLine(entry);
    crash::NoteLogLine(line.data(), line.size());
  });

  connect(&records_, &TSessionRecords::Changed, this, &TUpdaterSession::RecordsChanged);

  device_timer_.setObjectName(QStringLiteral("DevTimer"));
  device_timer_.setInterval(kDevTimerMs);
  connect(&device_timer_, &QTimer::timeout, this, &TUpdaterSession::DeviceTimerTick);
  device_timer_.start();
  rescan_timer_.setObjectName(QStringLiteral("RescanTimer"));
  rescan_timer_.setInterval(kRescanTimerMs);
  connect(&rescan_timer_, &QTimer::timeout, this, &TUpdaterSession::RescanTimerTick);
}

TUpdaterSession::~TUpdaterSession() {
  Shutdown();
}

void TUpdaterSession::SetFolders(const std::string& app_path, const TDataFolders& folders) {
  app_path_ = app_path;
  folders_ = folders;
  log_file_.SetFolder(folders_.logs);
}

void TUpdaterSession::WriteLogFile() {
  const std::optional<TDailyLogFile::TNotice> notice = log_file_.Write();
  if (!notice) {
    return;
  }
  const std::string text = notice->Failed ? words::LogFileNotWritten(notice->Text)
                                          : words::LogFileWrittenAgain(notice->Dropped);
  log_.Add(notice->Failed ? kLogError : kLogNormal, std::nullopt, text);
  emit LogFileTrouble(notice->Failed, text);
}

TStartUp TUpdaterSession::StartUp(bool load_image) {
  TStartUp start;
  if (load_image) {
    start.Image = LoadCurrentImage(&start.ImageInfo);
  }
  LoadDriverLibraries();
  start.Ftdi = HasFtdiLibrary();
  start.FtdiKernel = KernelFtdiDriverPresent(FindKernelFtdiDriver(system_root_));
  start.Ql = HasQlLibrary();
  return start;
}

// Both libraries are loaded before anything else can happen: a scan may run while the
// caller shows its boxes, and the channel is set once, before any device can be found.
void TUpdaterSession::LoadDriverLibraries() {
  if (libraries_loaded_) {
    return;
  }
  ftdi_ = loaders_.Ftdi(app_path_);
  ql_ = loaders_.Ql(app_path_);
  system_root_ = SystemRootFromEnvironment();
  channel_ = std::make_unique<TDeviceChannel>(ftdi_.get(), ql_.get(), TChannelClock{},
                                              TKernelTtyOptions{system_root_, lower_latency_});
  libraries_loaded_ = true;
  if (scan_waits_for_libraries_) {
    scan_waits_for_libraries_ = false;
    StartScan();
  }
}

void TUpdaterSession::DeviceChange() {
  spoiled_retries_ = 0;
  device_timer_.stop();
  device_timer_.start();
}

void TUpdaterSession::DeviceTimerTick() {
  device_timer_.stop();
  if (!libraries_loaded_) {
    // A box of the window's first load runs its own event loop, which serves this tick before
    // the libraries are loaded: the scan waits for them instead of finding nothing.
    scan_waits_for_libraries_ = true;
    return;
  }
  StartScan();
}

void TUpdaterSession::RescanTimerTick() {
  if (ftdi_ && ftdi_->FT_Rescan != nullptr) {
    ftdi_->FT_Rescan();
  }
  rescan_timer_.stop();
}

void TUpdaterSession::StopWorkers() {
  device_timer_.stop();
  rescan_timer_.stop();
  // No worker may touch the log or the libraries after this returns.
  dispatcher_.Shutdown();
}

void TUpdaterSession::CloseAllDevices() {
  // Each record goes in list order, and its front's things with it.
  std::vector<TDeviceRecord> records = std::move(devices_);
  devices_.clear();
  for (const TDeviceRecord& record : records) {
    emit DeviceRemoved(record.Key);
  }
}

void TUpdaterSession::Shutdown() {
  if (shut_down_) {
    return;
  }
  shut_down_ = true;
  StopWorkers();
  CloseAllDevices();
}

TUpdaterSession::TDeviceRecord* TUpdaterSession::Record(TDeviceKey key) {
  for (TDeviceRecord& record : devices_) {
    if (record.Key == key) {
      return &record;
    }
  }
  return nullptr;
}

const TUpdaterSession::TDeviceRecord* TUpdaterSession::Record(TDeviceKey key) const {
  for (const TDeviceRecord& record : devices_) {
    if (record.Key == key) {
      return &record;
    }
  }
  return nullptr;
}

TPresence TUpdaterSession::Presence(TDeviceKey key) const {
  const TDeviceRecord* record = Record(key);
  if (record == nullptr) {
    return TPresence::Gone;
  }
  return record->Removed || record->Unplugged ? TPresence::Missing : TPresence::Listed;
}

std::vector<TDeviceKey> TUpdaterSession::DeviceKeys() const {
  std::vector<TDeviceKey> keys;
  keys.reserve(devices_.size());
  for (const TDeviceRecord& record : devices_) {
    keys.push_back(record.Key);
  }
  return keys;
}

}  // namespace updater
