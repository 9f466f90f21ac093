#pragma once
// One line of the event log as a value: when it was added, its kind (the colour it is shown
// in), the device it is about, and its message. The words module turns it into the window's
// line, the daily file's record, a terminal line or a JSON object.
//
// Core code hands entries to a sink, which takes them from any thread without waiting (the
// session's event log keeps their order; tests record them).

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "DeviceId.h"

namespace updater {

enum TLogKind : int { kLogNormal = 0, kLogError = 1, kLogSuccess = 2 };

struct TLogEntry {
  std::chrono::system_clock::time_point Time;
  int Kind = kLogNormal;            // TLogKind; any other value shows as normal
  std::optional<TDeviceId> Device;  // none: the line is about no particular device
  std::string Text;                 // the message, UTF-8, outside text already made visible
};

// An entry stamped now.
TLogEntry MakeLogEntry(int kind, std::optional<TDeviceId> device, std::string text);

using TLogSink = std::function<void(TLogEntry entry)>;

}  // namespace updater
