#pragma once
// What the kernel publishes in sysfs about an FTDI chip behind its serial driver, written for
// an FTDI-tty tracker into a folder that stands for "/" (the program is pointed at the same
// folder): the USB device with its vendor id, product and serial strings, its interface, the
// serial port with a writable latency_timer (16 at every plug, as a chip starts), the tty's
// folder, and /sys/dev/char/<major>:<minor> leading from the tracker's pseudo-terminal to it.
// /sys/module/ftdi_sio says the driver is loaded, as it is while such a chip is plugged in.
//
// Links inside the tree are relative, so the tree works wherever the folder is. Calls are made
// by the tracker's own thread; different trackers write different folders.

#include <string>

#include "TrackerConfig.h"

namespace updater::sim {

// The latency_timer attribute of the tracker with this serial number under root.
std::string LatencyTimerPath(const std::string& root, const std::string& serial);

// Makes the tracker's folders for the pseudo-terminal ttyPath; false with a reason when that
// failed. The /sys/dev/char entry comes last, so a lookup finds the tree complete or not at
// all.
bool PublishSystemTree(const std::string& root, const TrackerConfig& config,
                       const std::string& ttyPath, std::string& error);
// Takes them away again, the /sys/dev/char entry first.
void WithdrawSystemTree(const std::string& root, const TrackerConfig& config,
                        const std::string& ttyPath);

}  // namespace updater::sim
