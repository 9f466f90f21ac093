#include "SimSystemTree.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace updater::sim {

namespace fs = std::filesystem;

namespace {

// An FT232R's product id, as the chips on the trackers report it.
constexpr const char* kProductId = "6001";
constexpr const char* kStartLatency = "16";

fs::path UsbDevice(const std::string& root, const std::string& serial) {
  return fs::path(root) / "sys/devices/tracker-sim/usb1" / ("1-" + serial);
}

fs::path Interface(const std::string& root, const std::string& serial) {
  return UsbDevice(root, serial) / ("1-" + serial + ":1.0");
}

std::string TtyName(const std::string& serial) {
  return "ttyUSB" + serial;
}

fs::path Port(const std::string& root, const std::string& serial) {
  return Interface(root, serial) / TtyName(serial);
}

fs::path TtyFolder(const std::string& root, const std::string& serial) {
  return Port(root, serial) / "tty" / TtyName(serial);
}

bool CharEntry(const std::string& root, const std::string& ttyPath, fs::path& entry) {
  struct stat info {};
  if (::stat(ttyPath.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) {
    return false;
  }
  entry = fs::path(root) / "sys/dev/char" /
          (std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev)));
  return true;
}

// Each step is skipped once one has failed, so that the first failure is the one reported.
void MakeFolder(const fs::path& folder, std::error_code& ec) {
  if (!ec) {
    fs::create_directories(folder, ec);
  }
}

void WriteAttribute(const fs::path& file, const std::string& value, std::error_code& ec) {
  if (ec) {
    return;
  }
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << value << '\n';
  if (!out) {
    ec = std::make_error_code(std::errc::io_error);
  }
}

// A relative link, placed atomically: the tree may be moved, and a reader never sees it half.
void Link(const fs::path& link, const fs::path& target, std::error_code& ec) {
  MakeFolder(link.parent_path(), ec);
  if (ec) {
    return;
  }
  // Appended piece by piece: g++ 12 at -O3 takes a prepend to a temporary for an overlapping
  // copy (a false -Wrestrict).
  std::string name = ".";
  name += link.filename().string();
  name += ".tmp";
  name += std::to_string(::getpid());
  fs::path temp = link.parent_path() / name;
  fs::remove(temp, ec);
  fs::create_symlink(target.lexically_relative(link.parent_path()), temp, ec);
  if (!ec) {
    fs::rename(temp, link, ec);
  }
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
  }
}

}  // namespace

std::string LatencyTimerPath(const std::string& root, const std::string& serial) {
  return (Port(root, serial) / "latency_timer").string();
}

bool PublishSystemTree(const std::string& root, const TrackerConfig& config,
                       const std::string& ttyPath, std::string& error) {
  fs::path entry;
  if (!CharEntry(root, ttyPath, entry)) {
    error = "cannot read the device number of " + ttyPath;
    return false;
  }
  const std::string& serial = config.serial;
  const fs::path usb = UsbDevice(root, serial);
  const fs::path tty = TtyFolder(root, serial);
  std::error_code ec;
  fs::remove_all(usb, ec);  // left by a host that did not end in order
  ec.clear();
  MakeFolder(tty, ec);
  MakeFolder(fs::path(root) / "sys/bus/usb", ec);
  MakeFolder(fs::path(root) / "sys/class/tty", ec);
  MakeFolder(fs::path(root) / "sys/module/ftdi_sio", ec);
  char vendor[8];
  std::snprintf(vendor, sizeof vendor, "%04x", config.vendorId);
  WriteAttribute(usb / "idVendor", vendor, ec);
  WriteAttribute(usb / "idProduct", kProductId, ec);
  WriteAttribute(usb / "manufacturer", "FTDI", ec);
  WriteAttribute(usb / "product", config.description, ec);
  WriteAttribute(usb / "serial", serial, ec);
  Link(usb / "subsystem", fs::path(root) / "sys/bus/usb", ec);
  WriteAttribute(Interface(root, serial) / "bInterfaceNumber", "00", ec);
  WriteAttribute(Port(root, serial) / "port_number", "0", ec);
  WriteAttribute(Port(root, serial) / "latency_timer", kStartLatency, ec);
  WriteAttribute(tty / "dev", entry.filename().string(), ec);
  Link(tty / "subsystem", fs::path(root) / "sys/class/tty", ec);
  Link(fs::path(root) / "sys/class/tty" / TtyName(serial), tty, ec);
  Link(entry, tty, ec);
  if (ec) {
    error = "cannot make the system tree under " + root + ": " + ec.message();
    WithdrawSystemTree(root, config, ttyPath);
    return false;
  }
  return true;
}

void WithdrawSystemTree(const std::string& root, const TrackerConfig& config,
                        const std::string& ttyPath) {
  std::error_code ec;
  fs::path entry;
  // Only the entry that leads into this tracker's tree: the number may belong to another
  // tracker by now.
  if (CharEntry(root, ttyPath, entry) &&
      fs::equivalent(entry, TtyFolder(root, config.serial), ec)) {
    fs::remove(entry, ec);
  }
  fs::remove(fs::path(root) / "sys/class/tty" / TtyName(config.serial), ec);
  fs::remove_all(UsbDevice(root, config.serial), ec);
}

}  // namespace updater::sim
