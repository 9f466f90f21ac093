#pragma once
// Who a tracker is: the driver kind that lists it and its serial number as that library listed
// it. Two trackers are one record only when both agree, so "0001234" of the maker's library and
// "1234" of the FTDI one, or two serials past the 32-bit range, stay apart. A number is derived
// only where a reader expects one (the event log's prefix), and only when the text holds one.
//
// Plain values; any thread.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace updater {

// Which driver library lists, opens and talks to a tracker.
enum class TDriverKind : uint8_t { Ftdi = 0, Ql = 1 };

struct TDeviceId {
  TDriverKind Kind = TDriverKind::Ql;
  std::string Serial;  // as the library listed it; the device is opened by this text

  friend bool operator==(const TDeviceId&, const TDeviceId&) = default;
  friend std::strong_ordering operator<=>(const TDeviceId&, const TDeviceId&) = default;
};

// The serial text as a signed 32-bit decimal number ("0042" is 42), or nothing when it is no
// such number: letters, an empty text, or digits past 2^31 - 1.
std::optional<int32_t> SerialNumber(std::string_view serial);

}  // namespace updater
