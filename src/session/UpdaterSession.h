#pragma once
// The updater session: the program's working core, with no widgets. It owns the driver
// libraries and the channel over them, the records of the listed devices, the scans and their
// schedule (the 100 ms device timer, one more scan after a change that came during a scan, a
// few more after a spoiled cycle), one write job per device, the image source and the event
// log with its daily file. The window and the headless station are fronts of it: they call its
// operations and follow its signals, which carry complete values (SessionValues.h); no front
// sees a record, a scan or a job.
//
// Its operations are split into files by concern:
//   UpdaterSession.cpp  construction, start-up, libraries, timers, shutdown
//   SessionScan.cpp     scans, their merge into the device list, device-change notifications
//   SessionJobs.cpp     write jobs and their outcomes
//   SessionImage.cpp    the image source and its loading
//   SessionRecords.cpp  flash records: the outbox and the sender (a part of its own)
//
// Threads: the session, its records, its signals and every member belong to the main thread
// (the thread it was created in). Workers reach it only through the dispatcher (their end
// notices, the image load, a scan's listing, a job's progress) and the event log, which takes
// entries from any thread. A scan works on a snapshot of the records, never on them.
//
// Ownership: the session owns every record, scan and job, and joins and frees each worker
// itself. Fronts keep their own things by the device's key and drop them on DeviceRemoved.
// Shutdown() stops and awaits every worker before any record goes; the destructor runs it at
// the latest.

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DailyLogFile.h"
#include "DataFolders.h"
#include "DeviceChannel.h"
#include "DeviceScan.h"
#include "DriverLibraries.h"
#include "EventLog.h"
#include "FirmwareBlock.h"
#include "QtDispatcher.h"
#include "SessionRecords.h"
#include "SessionValues.h"
#include "SystemRoot.h"
#include "WriteThread.h"

namespace updater {

class THotPlugSource;
class TSessionTestAccess;

// How the session loads the two driver libraries; tests substitute their own.
struct TLibraryLoaders {
  std::function<std::unique_ptr<TFtdiLibrary>(const std::string& app_dir)> Ftdi = LoadFtdiLibrary;
  std::function<std::unique_ptr<TQlLibrary>(const std::string& app_dir)> Ql = LoadQLLibrary;
};

class TUpdaterSession : public QObject, private TWriteHost {
  Q_OBJECT

 public:
  explicit TUpdaterSession(QObject* parent = nullptr);
  ~TUpdaterSession() override;  // Shutdown() first

  // --- Start-up ---------------------------------------------------------------------------
  void SetLibraryLoaders(TLibraryLoaders loaders) { loaders_ = std::move(loaders); }
  // The executable's folder (trailing '/') and the data folders: where the libraries are
  // looked for and where the daily log file goes.
  void SetFolders(const std::string& app_path, const TDataFolders& folders);
  const std::string& AppPath() const { return app_path_; }
  const TDataFolders& Folders() const { return folders_; }
  // The start-up every front makes, in its order: the image is loaded and checked (when
  // asked), then both driver libraries; a scan that came due meanwhile starts now.
  TStartUp StartUp(bool load_image);
  bool HasFtdiLibrary() const { return ftdi_ != nullptr; }
  bool HasQlLibrary() const { return ql_ != nullptr; }
  // Whether FTDI trackers are asked for the 1 ms latency timer when opened through the
  // kernel's tty (on unless a benchmark measures the chip's default). Before StartUp.
  void SetLowerLatency(bool on) { lower_latency_ = on; }

  // --- Choices of the user ------------------------------------------------------------------
  void SetAutoWrite(bool on) { auto_write_ = on; }
  bool AutoWrite() const { return auto_write_; }
  void SetLogToFile(bool on) { log_file_.SetEnabled(on); }

  // --- The image (SessionImage.cpp) ---------------------------------------------------------
  // File mode takes the image from the named file, otherwise the embedded one is used.
  void SetFileMode(bool on) { file_mode_ = on; }
  bool FileMode() const { return file_mode_; }
  void SetImageFile(const QString& name) { image_file_ = name; }
  const QString& ImageFile() const { return image_file_; }
  // Loads the image of the current source, logs it and tells ImageLoaded (the read button, a
  // front's start-up check). An oversize image is not logged here: the caller tells it.
  TImageError LoadCurrentImage(TImageInfo* loaded = nullptr);

  // --- Devices, scans and jobs --------------------------------------------------------------
  // Starts a scan now, or one more after the running one.
  void StartScan();
  // The write button of a device: starts its job when it runs its boot loader and has none.
  void RequestWrite(TDeviceKey key);
  // Main thread: what is known of listed devices.
  TPresence Presence(TDeviceKey key) const;
  std::vector<TDeviceKey> DeviceKeys() const;
  size_t DeviceCount() const { return devices_.size(); }
  bool ScanRunning() const { return scan_ != nullptr; }
  bool ScanDue() const { return device_timer_.isActive() || rescan_pending_; }
  // A device change came during the running scan: one more scan follows it.
  bool RescanPending() const { return rescan_pending_; }
  size_t RunningJobs() const { return jobs_.size(); }
  bool JobRunning(TDeviceKey key) const { return jobs_.count(key) != 0; }

  // --- Flash records (SessionRecords.h) -----------------------------------------------------
  // With a connection text, every job that ends from now on is committed to the user's outbox
  // before its JobDone, and a sender passes the outbox to the server. program and version name
  // the front in each record. The refusal's reason (logged too) comes back; empty when on, or
  // for an empty text (no records, nothing changes).
  std::string SetRecords(const std::string& conninfo, const std::string& program,
                         const std::string& version);
  const TRecordsStatus& Records() const { return records_.Status(); }
  // Waits up to drain for the outbox to empty, then stops the sender (see TSessionRecords).
  TRecordsStatus FinishRecords(std::chrono::milliseconds drain) { return records_.Finish(drain); }

  // --- The event log ------------------------------------------------------------------------
  TEventLog& Log() { return log_; }

  // --- Shutdown -----------------------------------------------------------------------------
  // Stops the timers, asks every worker to stop and waits for all of them, serving their calls.
  void StopWorkers();
  // Drops every record, in list order (DeviceRemoved for each). No device is open by then:
  // every job closed its own before it ended.
  void CloseAllDevices();
  // Both, once.
  void Shutdown();
  bool ShuttingDown() const { return dispatcher_.ShuttingDown(); }
  // Workers started and not yet joined.
  size_t LiveWorkers() const { return dispatcher_.LiveWorkers(); }

 public slots:
  // The machine's device nodes changed: restart the device timer's count, so that a burst of
  // notifications ends in one tick.
  void DeviceChange();

 signals:
  void DeviceAdded(const TDeviceView& device);
  void DeviceChanged(TDeviceKey key, const TDeviceStatus& status);
  void DeviceRemoved(TDeviceKey key);
  // A job's counts after each step (ahead of its JobDone, never after).
  void JobProgress(TDeviceKey key, const TJobSteps& steps);
  void JobDone(TDeviceKey key, const TJobOutcome& outcome);
  void ImageLoaded(const TImageInfo& image);
  // A scan's end, after its merge and after the next scan or retry has been scheduled (0: the
  // cycle was whole); not for a scan stopped by the shutdown.
  void ScanEnded(int32_t error_code);
  // A scan cycle failed (its code) because of this tracker; after the log has named it.
  void ScanSpoiled(int32_t error_code, const TScanCulprit& culprit);
  // The daily file stopped taking records (why), or took them again (failed false).
  void LogFileTrouble(bool failed, const std::string& text);
  // The flash records' counts or trouble changed.
  void RecordsChanged(const TRecordsStatus& status);

 private:
  friend class TSessionTestAccess;  // tests place records and outcomes of their own

  // A listed device, as only the session knows it.
  struct TDeviceRecord {
    TDeviceKey Key = 0;
    TDeviceAddress Address;
    TDeviceFacts Facts;
    bool Removed = false;  // the last scan did not list it (it may be listed again)
    // A scan missed it while it was being written: its job stops, even if it is listed again
    // (it has started afresh). Cleared when a new job starts on it.
    bool Unplugged = false;
    TDeviceStatus Status;
  };
  // A running job and the progress handed into it.
  struct TJob {
    std::unique_ptr<TJobProgress> Progress;
    std::unique_ptr<TWriteThread> Thread;
  };

  // TWriteHost: a job's image load (main thread, inside its synchronous call).
  TImageError LoadImage(TFirmwareBlockList& blocks, TImageInfo& image) override;

  void LoadDriverLibraries();
  void WriteLogFile();
  void DeviceTimerTick();
  void RescanTimerTick();
  void ScanEndNotice();
  void ApplyListing(const TScanListing& listing);
  void MergeScan(TScanResult& result);
  void ListDevice(TFoundDevice found);
  TDeviceRecord& AddRecord(TDeviceAddress address, TDeviceFacts facts);
  void DropDevice(TDeviceKey key);
  TDeviceRecord* Record(TDeviceKey key);
  const TDeviceRecord* Record(TDeviceKey key) const;
  void SetStatus(TDeviceRecord& record, TDeviceState state, bool can_write);
  void StartWrite(TDeviceRecord& record);
  void JobEndNotice(TDeviceKey key);
  void JobEnded(TDeviceKey key, const TJobOutcome& outcome);
  // The job's record for the outbox, from what the session knows of its device.
  records::TFlashRecord JobRecord(const TDeviceRecord* record, const TJobOutcome& outcome) const;
  TImageError LoadImageFile(TFirmwareBlockList& blocks, TImageInfo& image);
  TImageError LoadImageResource(TFirmwareBlockList& blocks, TImageInfo& image);
  TImageError CheckImage(std::vector<uint8_t>& bytes, TFirmwareBlockList& blocks,
                         TImageInfo& image);

  // Declared first, gone last: workers add to it until the dispatcher's shutdown.
  TEventLog log_;
  TDailyLogFile log_file_;
  // The log's wake-ups go through it: it outlives every thread that adds lines.
  TQtDispatcher dispatcher_;
  // Its sender is joined in its destructor, before the dispatcher and the log go.
  TSessionRecords records_{log_};
  std::string host_;  // the machine's name, for the records
  TLibraryLoaders loaders_;
  std::string app_path_;
  TDataFolders folders_;

  // Set once, before any device can be found; then read-only, so any thread may use them.
  std::unique_ptr<TFtdiLibrary> ftdi_;
  std::unique_ptr<TQlLibrary> ql_;
  std::unique_ptr<TDeviceChannel> channel_;  // made with the libraries
  TSystemRoot system_root_;                  // where the kernel's facts are read
  bool libraries_loaded_ = false;
  bool scan_waits_for_libraries_ = false;

  std::vector<TDeviceRecord> devices_;  // in the order listed
  TDeviceKey next_key_ = 1;

  std::unique_ptr<TDeviceScan> scan_;
  TScanNotices scan_notices_;
  bool rescan_pending_ = false;
  int spoiled_retries_ = 0;
  THotPlugSource* hot_plug_ = nullptr;  // a child of the session, from the first scan on
  QTimer device_timer_;                 // 100 ms from construction; restarted by DeviceChange
  QTimer rescan_timer_;                 // 3000 ms, disabled; nothing enables it

  std::map<TDeviceKey, TJob> jobs_;
  bool auto_write_ = false;
  bool lower_latency_ = true;

  bool file_mode_ = false;
  QString image_file_;
  // The bytes of the image checked last and their SHA-256. A tray's jobs load the same image one
  // after another on this thread; comparing the bytes takes a small part of hashing them again.
  std::vector<uint8_t> digested_;
  std::string digest_;
  bool shut_down_ = false;
};

}  // namespace updater
