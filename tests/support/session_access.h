#pragma once
// The tests' way into the session's private parts: a device listed without a scan, a job's end
// shown without a job, the device timer. The session names this class its friend; nothing of the
// program uses it.

#include <QTimer>

#include "UpdaterSession.h"

namespace updater {

class TSessionTestAccess {
 public:
  // Lists a device as a scan's merge would, without its lines.
  static TDeviceKey List(TUpdaterSession& session, TDeviceAddress address, TDeviceFacts facts) {
    return session.AddRecord(std::move(address), std::move(facts)).Key;
  }
  // A job's end as its end notice shows it.
  static void EndJob(TUpdaterSession& session, TDeviceKey key, const TJobOutcome& outcome) {
    session.JobEnded(key, outcome);
  }
  // A job's start as the write button asks it, without the button's checks.
  static void StartWrite(TUpdaterSession& session, TDeviceKey key) {
    if (auto* record = session.Record(key)) {
      session.StartWrite(*record);
    }
  }
  // Marks a listed device gone, as a scan that no longer lists it does.
  static void MarkGone(TUpdaterSession& session, TDeviceKey key) {
    if (auto* record = session.Record(key)) {
      record->Removed = true;
    }
  }
  // The 100 ms timer that starts scans.
  static QTimer& DeviceTimer(TUpdaterSession& session) { return session.device_timer_; }
  // The dispatcher the session's workers reach the main thread through.
  static TDispatcher& Dispatcher(TUpdaterSession& session) { return session.dispatcher_; }
  // A job's own load of the image, as it makes it inside its synchronous call.
  static TImageError JobLoad(TUpdaterSession& session, TFirmwareBlockList& blocks,
                             TImageInfo& image) {
    return session.LoadImage(blocks, image);
  }
};

// A tracker of the maker's kind in its boot loader, as tests list it.
inline TDeviceKey ListBootTracker(TUpdaterSession& session, const std::string& serial) {
  TDeviceFacts facts;
  facts.Mode = TDeviceMode::BootLoader;
  facts.Firmware.Parse("ROZI-1.15");
  facts.BootLoader.Parse("BOOT-1.05");
  return TSessionTestAccess::List(session, {{TDriverKind::Ql, serial}, 1}, facts);
}

}  // namespace updater
