/*
 * Builds a log entry stamped with the current system-clock time.
 */
#include "LogEntry.h"

namespace updater {

TLogEntry MakeLogEntry(int kind, std::optional<TDeviceId> device, std::string text) {
  return TLogEntry{std::chrono::system_clock::now(), kind, std::move(device), std::move(text)};
}

}  // namespace updater
