/*
 * Runs a windowless updater session for tests and records everything it reports. The constructor
 * hands the test's libraries to the session through one-shot loaders, connects the log and each
 * session signal to the rig's public records, then starts the session. Eventually and Serve pump
 * the Qt event loop on the test's thread, and that is where the connected handlers run. Idle,
 * Settled, Key and SerialOf read the session's state, resolving serial numbers through serials_.
 * serials_ is filled as devices are added and never pruned, so a key whose device was removed
 * still maps to its serial.
 */
#include "session_rig.h"

#include "Words.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace session_test {

using namespace updater;

bool Eventually(const std::function<bool()>& pred, int timeout_ms) {
  QElapsedTimer timer;
  timer.start();
  while (!pred()) {
    if (timer.elapsed() > timeout_ms) {
      // Checking once more after the deadline means a condition that became true during the last
      // sleep still counts as met.
      return pred();
    }
    // Waits up to 5 ms to process pending events; the 1 ms sleep keeps the loop from spinning when
    // nothing is queued.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return true;
}

void Serve(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
}

SessionRig::SessionRig(std::unique_ptr<TFtdiLibrary> ftdi, std::unique_ptr<TQlLibrary> ql,
                       bool auto_write)
    : session_(std::make_unique<TUpdaterSession>()) {
  TUpdaterSession& session = *session_;
  // The libraries are the test's; the loaders hand them over once.
  auto ftdi_shared = std::make_shared<std::unique_ptr<TFtdiLibrary>>(std::move(ftdi));
  auto ql_shared = std::make_shared<std::unique_ptr<TQlLibrary>>(std::move(ql));
  session.SetLibraryLoaders({[ftdi_shared](const std::string&) { return std::move(*ftdi_shared); },
                             [ql_shared](const std::string&) { return std::move(*ql_shared); }});
  session.SetAutoWrite(auto_write);
  QObject::connect(&session.Log(), &TEventLog::Entry, [this](const TLogEntry& entry) {
    // An entry without a device records serial 0; an unparsable serial records -1.
    const int32_t serial = entry.Device ? SerialNumber(entry.Device->Serial).value_or(-1) : 0;
    lines.push_back({entry.Kind, serial, entry.Text});
  });
  QObject::connect(&session, &TUpdaterSession::DeviceAdded, [this](const TDeviceView& device) {
    const int32_t serial = SerialNumber(device.Id.Serial).value_or(-1);
    serials_[device.Key] = serial;
    events.push_back("added " + std::to_string(serial));
  });
  QObject::connect(&session, &TUpdaterSession::DeviceChanged,
                   [this](TDeviceKey key, const TDeviceStatus& status) {
                     // Turns the status into the same panel text a view would show, so events can
                     // be compared as plain strings.
                     const words::TPanelMessage message = words::PanelMessage(
                         status.State, status.Outcome ? &*status.Outcome : nullptr);
                     events.push_back("status " + std::to_string(serials_[key]) + " " +
                                      message.Text + (status.CanWrite ? " +" : " -"));
                   });
  QObject::connect(&session, &TUpdaterSession::DeviceRemoved, [this](TDeviceKey key) {
    events.push_back("removed " + std::to_string(serials_[key]));
  });
  QObject::connect(&session, &TUpdaterSession::JobProgress,
                   [this](TDeviceKey key, const TJobSteps& steps) {
                     // One step per move of the bar; an erase's counts leave it where it is.
                     std::vector<int>& steps_of = progress[key];
                     // Repeated percentages are dropped: reports of 10, 10, 12 record 10, 12.
                     if (steps_of.empty() || steps_of.back() != steps.Percent()) {
                       steps_of.push_back(steps.Percent());
                     }
                   });
  QObject::connect(&session, &TUpdaterSession::JobDone,
                   [this](TDeviceKey, const TJobOutcome& outcome) {
                     const int32_t serial = SerialNumber(outcome.Device.Serial).value_or(-1);
                     outcomes[serial] = outcome;
                     events.push_back("done " + std::to_string(serial) + " " +
                                      std::to_string(outcome.ResultCode));
                   });
  // The handlers are connected before start-up, so the first scan's lines and additions are
  // captured.
  session.StartUp(/*load_image=*/false);
}

SessionRig::~SessionRig() {
  // The session's last signals (its devices closed) reach the records below.
  session_.reset();
}

bool SessionRig::Idle() const {
  return session_ && !session_->ScanRunning() && !session_->ScanDue();
}

bool SessionRig::Settled(size_t count) const {
  return Idle() && session_->DeviceCount() == count && session_->RunningJobs() == 0;
}

TDeviceKey SessionRig::Key(int32_t serial) const {
  TDeviceKey found = 0;
  // Nothing breaks out of the loop, so when several keys map to the serial, the last one in
  // DeviceKeys order is returned.
  for (const TDeviceKey key : session_->DeviceKeys()) {
    const auto known = serials_.find(key);
    if (known != serials_.end() && known->second == serial) {
      found = key;
    }
  }
  return found;
}

int32_t SessionRig::SerialOf(TDeviceKey key) const {
  const auto known = serials_.find(key);
  return known == serials_.end() ? -1 : known->second;
}

}  // namespace session_test
