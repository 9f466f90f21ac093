#pragma once
// What the kernel says about the USB device behind a serial terminal, read from sysfs under a
// system root: the character device's entry /sys/dev/char/<major>:<minor> leads to the tty's
// own folder; the folders above it are the serial port (which carries the FTDI driver's
// latency_timer), the USB interface and the USB device with its vendor, product and serial
// number strings.
//
// Why sysfs and not libudev: libudev reads the real /sys only and cannot be pointed at
// another folder, so the virtual trackers could not give the program their devices' facts and
// the tests would run a different lookup than the program. These are the same files libudev
// reads for these attributes.
//
// Pure lookups on the file system; any thread.

#include <sys/types.h>

#include <optional>
#include <string>

#include "SystemRoot.h"

namespace updater {

inline constexpr const char* kFtdiVendorId = "0403";

struct TUsbSerialFacts {
  std::string VendorId;         // idVendor, four hexadecimal digits as the kernel writes them
  std::string Product;          // the product string, as the device reports it
  std::string SerialText;       // the serial number string; empty when the device has none
  std::string LatencyTimer;     // path of the port's latency_timer attribute; empty when none
  std::string UsbDeviceFolder;  // the USB device's folder under the root's sys/
};

// Facts for the character device `device` (st_rdev); nothing when it is not a tty in sysfs
// under root, or no USB device is found above it, or the entry leads out of root's sys/.
std::optional<TUsbSerialFacts> FindUsbSerialFacts(const TSystemRoot& root, dev_t device);

// The first line of a small attribute file, without its line end; nothing when unreadable.
std::optional<std::string> ReadAttribute(const std::string& path);

}  // namespace updater
