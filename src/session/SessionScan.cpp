// Scans: one at a time, one more when a device change came in while it ran, a few more after
// a spoiled cycle; the listing of each scan applied as soon as it is made, and the rest merged
// into the device list once the scan has ended; device-change notifications.
//
// Main thread only. A scan works on a snapshot of the records; what it finds comes back here
// through the dispatcher.

#include <algorithm>

#include "DeviceFolders.h"
#include "HotPlugSource.h"
#include "UpdaterSession.h"
#include "Words.h"

namespace updater {

namespace {

constexpr int kSpoiledScanRetries = 3;

QStringList ToQt(const std::vector<std::string>& folders) {
  QStringList list;
  for (const std::string& folder : folders) {
    list << QString::fromStdString(folder);
  }
  return list;
}

}  // namespace

void TUpdaterSession::StartScan() {
  // Device changes are watched from the first scan on; the first scan covers everything that
  // came before it.
  if (hot_plug_ == nullptr) {
    hot_plug_ = new THotPlugSource(ToQt(DeviceFolders()), true, this);
    connect(hot_plug_, &THotPlugSource::Changed, this, &TUpdaterSession::DeviceChange);
  }
  if (dispatcher_.ShuttingDown()) {
    return;  // closing: no new worker
  }
  if (scan_ != nullptr) {
    // A device plugged now may already be past the running scan's listing: look again as soon
    // as that scan ends, instead of waiting for the next change.
    rescan_pending_ = true;
    return;
  }
  TScanContext context;
  context.Ftdi = ftdi_.get();
  context.Ql = ql_.get();
  context.Channel = channel_.get();
  context.ByIdDir = DeviceFolders().front();
  context.Root = system_root_;
  for (const TDeviceRecord& record : devices_) {
    context.Known.push_back({record.Address.Id, record.Facts.WaitsReplug()});
  }
  context.Sink = log_.Sink();
  context.Notices = &scan_notices_;
  // Posted ahead of the scan's end notice, so it is applied before the merge.
  context.OnListed = [this](TScanListing listing) {
    dispatcher_.Post([this, listing = std::move(listing)] { ApplyListing(listing); });
  };
  scan_ = std::make_unique<TDeviceScan>(dispatcher_, std::move(context));
  std::string why;
  if (!scan_->Start([this] { ScanEndNotice(); }, &why)) {
    // The machine refused a thread: this cycle is lost, the next change or retry brings one.
    scan_.reset();
    log_.Add(kLogError, std::nullopt, words::ScanException(words::NoResources(why)));
    if (spoiled_retries_ < kSpoiledScanRetries) {
      ++spoiled_retries_;
      device_timer_.start();
    }
  }
}

void TUpdaterSession::ScanEndNotice() {
  // The scan leaves the session first; it is freed when this handler returns.
  const std::unique_ptr<TDeviceScan> done = std::move(scan_);
  done->Join();
  TScanResult result = done->TakeResult();
  // Stopped by the shutdown: nothing of it is shown, and no scan follows.
  const bool stopped = result.Stopped || dispatcher_.ShuttingDown();
  bool retry = false;
  if (!stopped) {
    MergeScan(result);
    // A device that was slow to answer spoils the cycle, and nothing else would look again
    // until some device changes: on a busy machine a plugged tracker then stays unseen. Look
    // again a few times; a device that never answers costs only those few cycles.
    if (result.ErrorCode == 0) {
      spoiled_retries_ = 0;
    } else if (spoiled_retries_ < kSpoiledScanRetries) {
      ++spoiled_retries_;
      retry = true;
    }
  }
  if (rescan_pending_ && !stopped) {
    rescan_pending_ = false;
    StartScan();
  } else if (retry) {
    device_timer_.start();
  }
  if (!stopped) {
    emit ScanEnded(result.ErrorCode);
  }
}

// The matching of a listing with the records it was made from: gone ones are marked (a job on
// one stops at its next sector; the record stays until that job has ended), listed ones lose
// a mark of an earlier pass, and a tracker back from its re-plug sooner than a listing could
// see it leave has its old record marked, so the merge drops it and lists it afresh.
void TUpdaterSession::ApplyListing(const TScanListing& listing) {
  const auto find = [this](const TDeviceId& id) -> TDeviceRecord* {
    for (TDeviceRecord& record : devices_) {
      if (record.Address.Id == id) {
        return &record;
      }
    }
    return nullptr;
  };
  const auto unplug = [this](TDeviceRecord& record) {
    record.Removed = true;
    const auto job = jobs_.find(record.Key);
    if (job != jobs_.end()) {
      record.Unplugged = true;
      job->second.Thread->Unplugged();
    }
  };
  for (const TDeviceId& id : listing.Gone) {
    if (TDeviceRecord* record = find(id)) {
      unplug(*record);
    }
  }
  for (const TDeviceId& id : listing.Present) {
    if (TDeviceRecord* record = find(id)) {
      record->Removed = false;
    }
  }
  for (const TDeviceId& id : listing.Returned) {
    if (TDeviceRecord* record = find(id); record != nullptr && record->Facts.WaitsReplug()) {
      unplug(*record);
    }
  }
}

void TUpdaterSession::MergeScan(TScanResult& result) {
  if (result.ErrorCode != 0) {
    log_.Add(kLogError, std::nullopt,
             words::ScanFailed(result.ScanTime, result.ErrorCode, result.LastReply));
    // On an unattended line the tracker to pull is named; the others of the cycle are listed
    // all the same (it is set aside until a later scan, which lists it again).
    if (result.Culprit.Found) {
      const TScanCulprit& culprit = result.Culprit;
      log_.Add(kLogError, culprit.Device, words::ScanStoppedBy(culprit.Device, culprit.Path));
      emit ScanSpoiled(result.ErrorCode, culprit);
    }
  }
  // Why a tracker would not open follows the line that says the cycle failed.
  for (TLogEntry& notice : result.Notices) {
    log_.Add(std::move(notice));
  }
  // A gone device that is still being written stays until its job ends.
  std::vector<TDeviceKey> gone;
  for (const TDeviceRecord& record : devices_) {
    if (record.Removed && !JobRunning(record.Key)) {
      gone.push_back(record.Key);
    }
  }
  for (const TDeviceKey key : gone) {
    DropDevice(key);
  }
  for (TFoundDevice& found : result.NewDevices) {
    if (!found.Failed) {
      ListDevice(std::move(found));
    }
  }
}

TUpdaterSession::TDeviceRecord& TUpdaterSession::AddRecord(TDeviceAddress address,
                                                           TDeviceFacts facts) {
  TDeviceRecord record;
  record.Key = next_key_++;
  record.Address = std::move(address);
  record.Facts = std::move(facts);
  record.Status = TDeviceStatus{TDeviceState::Connected, std::nullopt, record.Facts.InBootLoader()};
  devices_.push_back(std::move(record));
  TDeviceRecord& listed = devices_.back();
  emit DeviceAdded(
      TDeviceView{listed.Key, listed.Address.Id, listed.Facts, static_cast<int>(devices_.size())});
  return listed;
}

void TUpdaterSession::ListDevice(TFoundDevice found) {
  const TDeviceId id = found.Id();
  log_.Add(kLogNormal, id, words::DeviceConnected());
  const TDeviceKey key = AddRecord(std::move(found.Address), std::move(found.Facts)).Key;
  // Fronts may do anything on DeviceAdded; the record is looked up again, not held.
  const TDeviceRecord* record = Record(key);
  if (record == nullptr) {
    return;
  }
  const TDeviceFacts facts = record->Facts;
  log_.Add(kLogNormal, id, words::FirmwareVersionLine(facts.Firmware));
  if (facts.InBootLoader()) {
    // This line names no device, as it always has.
    log_.Add(kLogNormal, std::nullopt, words::BootVersionLine(facts.BootLoader));
  }
  log_.Add(kLogNormal, id, words::ProcessorLine(facts.ProcessorId));
  log_.Add(kLogNormal, id, words::ModeLine(facts.Mode));
  if (facts.WaitsReplug()) {
    if (TDeviceRecord* waiting = Record(key)) {
      SetStatus(*waiting, TDeviceState::AskReplug, false);
    }
  }
  if (facts.InBootLoader() && auto_write_) {
    if (TDeviceRecord* ready = Record(key)) {
      StartWrite(*ready);
    }
  }
}

void TUpdaterSession::DropDevice(TDeviceKey key) {
  const auto found = std::find_if(devices_.begin(), devices_.end(),
                                  [key](const TDeviceRecord& record) { return record.Key == key; });
  if (found == devices_.end()) {
    return;
  }
  log_.Add(kLogNormal, found->Address.Id, words::DeviceDisconnected());
  devices_.erase(found);
  emit DeviceRemoved(key);
}

void TUpdaterSession::SetStatus(TDeviceRecord& record, TDeviceState state, bool can_write) {
  record.Status.State = state;
  record.Status.CanWrite = can_write;
  const TDeviceStatus status = record.Status;  // a front may drop the record meanwhile
  emit DeviceChanged(record.Key, status);
}

}  // namespace updater
