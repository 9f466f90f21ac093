#pragma once
// Event-log lines as tests add them: about no device (serial 0) or about a tracker of the maker's
// kind with this serial number, the message ready or printf-formatted.

#include <cstdarg>
#include <optional>
#include <string>

#include "EventLog.h"
#include "TextFormat.h"

namespace updater::test {

inline std::optional<TDeviceId> DeviceOf(int32_t serial) {
  if (serial == 0) {
    return std::nullopt;
  }
  return TDeviceId{TDriverKind::Ql, std::to_string(serial)};
}

inline void AddLine(TEventLog& log, int kind, int32_t serial, const std::string& text) {
  log.Add(kind, DeviceOf(serial), text);
}

inline void AddFormatted(TEventLog& log, int kind, int32_t serial, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
inline void AddFormatted(TEventLog& log, int kind, int32_t serial, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  AddLine(log, kind, serial, text);
}

}  // namespace updater::test
