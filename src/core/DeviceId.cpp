/*
 * Reads a serial text as a signed 32-bit number with std::from_chars, allowing one leading '+' and
 * requiring the digits to fill the whole text.
 */
#include "DeviceId.h"

#include <charconv>

namespace updater {

std::optional<int32_t> SerialNumber(std::string_view serial) {
  std::string_view digits = serial;
  // from_chars takes no '+', so it is dropped here; "+-5" is refused, since from_chars would take
  // the '-'.
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    if (!digits.empty() && digits.front() == '-') {
      return std::nullopt;
    }
  }
  int32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Refuses an empty text (also a lone "+"), overflow, and text left over, as in "12a".
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace updater
