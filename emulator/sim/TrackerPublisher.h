#pragma once
// Makes a tracker visible to the driver libraries the way a plugged-in device is, and takes
// it away again. Maker's kind: a link "usb-Veltorium_Tracker_<serial>-if00" to its pty in the
// maker's device directory. FTDI kind: "<serial>.desc" with the description, then the socket
// "<serial>", in the stand-in D2XX's directory. FTDI-tty kind: its system tree under the system
// root (SimSystemTree.h), then a link "usb-FTDI_<product>_<serial>-if00-port0" to its pty in the
// same device directory as the maker's kind, named as udev names a USB serial port's by-id
// link. Entries appear atomically (a hidden temporary renamed into place); withdrawing removes
// the entry before the description or the tree.

#include <string>

#include "TrackerConfig.h"

namespace updater::sim {

struct PublishDirs {
  std::string zizuzDir;         // the by-id folder of the maker's and the FTDI-tty kinds
  std::string ftdiDir;          // the stand-in D2XX's folder
  std::string systemRoot = {};  // the folder standing for "/" that FTDI-tty trackers' trees go to
};

// Directories from the environment ($ZIZUZ_DEVICE_DIR, $FTD2XX_SIM_DIR, $UPDATER_SYSTEM_ROOT),
// else the usual places; the system root has none (the machine's own /sys is not ours to
// write), so FTDI-tty trackers need one given.
PublishDirs DefaultPublishDirs();

// The dir a port of this kind opens with (TrackerPort::Open).
std::string PortDir(const PublishDirs& dirs, DriverKind kind);

// The path of the entry that represents the tracker (the link, or the socket).
std::string EntryPath(const PublishDirs& dirs, const TrackerConfig& config);

// Creates the directory if needed; false with a reason when the entry could not be made.
// devicePath is the pty the maker's and the FTDI-tty link lead to, or the FTDI kind's bound
// socket file, which is moved to the entry.
bool Publish(const PublishDirs& dirs, const TrackerConfig& config, const std::string& devicePath,
             std::string& error);
// devicePath as published; called while it still exists.
void Withdraw(const PublishDirs& dirs, const TrackerConfig& config, const std::string& devicePath);

// How udev writes a USB string into a by-id name: blanks and anything outside letters, digits
// and "#+-.:=@_" become '_'.
std::string ByIdPart(const std::string& text);

}  // namespace updater::sim
