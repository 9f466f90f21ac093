/*
 * Lists the kernel-driver FTDI trackers in a by-id folder in two passes. The first keeps entries
 * whose names have the udev port-link shape and that lead to a character device, recording each
 * device number. The second pass runs in name order and asks the USB facts for each device number.
 * It keeps FTDI's vendor id with the tracker product and a non-empty serial, one entry per device,
 * and resolves each entry's link to its tty.
 */
#include "FtdiTtyListing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>

#include "UsbSerialFacts.h"

namespace updater {

namespace {

constexpr std::string_view kUsbPrefix = "usb-";
constexpr std::string_view kInterfaceMark = "-if";
constexpr std::string_view kPortMark = "-port";

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Only A-F are folded to lower case, so "0403" equals "0403" and "abcd" equals "ABCD"; sizes must
// match first.
bool SameHex(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

bool IsUsbSerialPortName(std::string_view name) {
  if (name.substr(0, kUsbPrefix.size()) != kUsbPrefix) {
    return false;
  }
  // -port<M>: one or more digits at the end.
  size_t digits = 0;
  // Counts trailing digits: "usb-A_B_C-if00-port12" gives 2.
  while (digits < name.size() && IsDigit(name[name.size() - 1 - digits])) {
    ++digits;
  }
  // Ensures "-port" fits before the digits, so the substr below cannot start before the name.
  if (digits == 0 || name.size() < digits + kPortMark.size()) {
    return false;
  }
  std::string_view rest = name.substr(0, name.size() - digits);
  if (rest.substr(rest.size() - kPortMark.size()) != kPortMark) {
    return false;
  }
  rest.remove_suffix(kPortMark.size());
  // -if<NN>: the interface number in two hexadecimal digits.
  if (rest.size() < kInterfaceMark.size() + 2 || !IsHexDigit(rest[rest.size() - 1]) ||
      !IsHexDigit(rest[rest.size() - 2]) ||
      rest.substr(rest.size() - 2 - kInterfaceMark.size(), kInterfaceMark.size()) !=
          kInterfaceMark) {
    return false;
  }
  // For "usb-A_B_C-if00-port0", rest is now "usb-A_B_C".
  rest.remove_suffix(kInterfaceMark.size() + 2);
  // <manufacturer>_<product>_<serial>: without a serial number udev leaves out the last part,
  // and such a device cannot be told from its twin anyway.
  const std::string_view identity = rest.substr(kUsbPrefix.size());
  // The count runs first, so an empty identity (rest was just "usb-") returns false before front()
  // or back() is reached.
  return std::count(identity.begin(), identity.end(), '_') >= 2 && identity.front() != '_' &&
         identity.back() != '_';
}

std::vector<TFtdiTtyTracker> ListFtdiTtyTrackers(const std::string& by_id_dir,
                                                 const TSystemRoot& root) {
  std::vector<TFtdiTtyTracker> trackers;
  std::unique_ptr<DIR, int (*)(DIR*)> stream(::opendir(by_id_dir.c_str()), &::closedir);
  if (!stream) {
    return trackers;
  }
  const int dir_fd = ::dirfd(stream.get());
  std::vector<std::pair<std::string, dev_t>> candidates;
  while (const dirent* entry = ::readdir(stream.get())) {
    if (!IsUsbSerialPortName(entry->d_name)) {
      continue;
    }
    struct stat target {};
    // Follows the link: a dangling link or a loop fails here and is skipped.
    if (::fstatat(dir_fd, entry->d_name, &target, 0) != 0 || !S_ISCHR(target.st_mode)) {
      continue;
    }
    candidates.emplace_back(entry->d_name, target.st_rdev);
  }
  // Pairs sort by name, then device number, which gives the result its name order.
  std::sort(candidates.begin(), candidates.end());
  // Because candidates are sorted, the alphabetically first name wins when several links lead to
  // one device.
  std::set<dev_t> seen;
  for (const auto& [name, device] : candidates) {
    const auto facts = FindUsbSerialFacts(root, device);
    if (!facts || !SameHex(facts->VendorId, kFtdiVendorId) || facts->Product != kTrackerProduct ||
        facts->SerialText.empty() || !seen.insert(device).second) {
      continue;
    }
    TFtdiTtyTracker tracker;
    tracker.SerialText = facts->SerialText;
    tracker.EntryName = name;
    tracker.EntryPath = by_id_dir + "/" + name;
    tracker.UsbDeviceFolder = facts->UsbDeviceFolder;
    // realpath with a null buffer allocates the result, which the deleter frees.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(tracker.EntryPath.c_str(), nullptr),
                                                     &std::free);
    if (!real) {
      continue;  // gone since it was looked at
    }
    tracker.TtyPath = real.get();
    trackers.push_back(std::move(tracker));
  }
  return trackers;
}

}  // namespace updater
