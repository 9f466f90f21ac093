#pragma once
// FTDI trackers that sit behind the kernel's own serial driver: entries of the by-id folder
// named usb-<manufacturer>_<product>_<serial>-if<NN>-port<M> that lead to a tty whose USB
// device has FTDI's vendor id and the product string "Veltorium" exactly. The name only says
// which entries are worth a look; the device's own strings decide, so a name that merely looks
// right is not a tracker, and the serial text is the one the chip reports, not the one udev
// wrote into the name (it replaces blanks and other characters there).
//
// The maker's trackers (usb-Veltorium_<model>_<digits>-if<NN>, no -port) live in the same
// folder and are not listed here.
//
// Pure lookups; any thread. The result is a plain value owned by the caller.

#include <string>
#include <string_view>
#include <vector>

#include "SystemRoot.h"

namespace updater {

inline constexpr std::string_view kTrackerProduct = "Veltorium";

struct TFtdiTtyTracker {
  std::string SerialText;  // the serial number string of the USB device, exactly
  std::string TtyPath;     // the terminal the entry leads to (/dev/ttyUSB0 on a real machine)
  std::string EntryName;   // the by-id name
  std::string EntryPath;   // by-id folder + "/" + name: the path to open, stable across replugs
  // The USB device's sysfs folder under the root (its name is the kernel's bus-port path, e.g.
  // 1-1.4), for matching the device with what other routes say about the same chip.
  std::string UsbDeviceFolder;
};

// Whether name has the shape udev gives a USB serial port's by-id link.
bool IsUsbSerialPortName(std::string_view name);

// The trackers in by_id_dir, ordered by entry name, each terminal once. An unreadable or
// missing folder lists none; entries that vanish while being looked at are skipped.
std::vector<TFtdiTtyTracker> ListFtdiTtyTrackers(const std::string& by_id_dir,
                                                 const TSystemRoot& root);

}  // namespace updater
