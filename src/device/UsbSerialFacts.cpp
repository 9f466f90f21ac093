#include "UsbSerialFacts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace updater {

namespace {

// Between the tty's folder and its USB device lie the serial port and the interface; a few
// more levels leave room for a driver that adds one, and bound the walk in any case.
constexpr int kMostLevelsUp = 8;
// Attributes are short; anything longer is not one of the files this reads.
constexpr size_t kMostAttributeBytes = 4096;

std::optional<std::string> RealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) {
    return std::nullopt;
  }
  return std::string(real.get());
}

bool Exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::string_view LastName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The class a sysfs device folder belongs to, by the name its "subsystem" link leads to.
std::string SubsystemOf(const std::string& folder) {
  char target[4096];
  const ssize_t length = ::readlink((folder + "/subsystem").c_str(), target, sizeof target - 1);
  if (length <= 0) {
    return {};
  }
  return std::string(LastName(std::string_view(target, static_cast<size_t>(length))));
}

bool Within(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         (folder == "/" || path[folder.size()] == '/');
}

}  // namespace

std::optional<std::string> ReadAttribute(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    return std::nullopt;
  }
  std::string text(kMostAttributeBytes, '\0');
  size_t got = 0;
  bool failed = false;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      failed = n < 0;
      break;
    }
  }
  ::close(fd);
  if (failed) {
    return std::nullopt;
  }
  text.resize(got);
  const size_t end = text.find('\n');
  if (end != std::string::npos) {
    text.resize(end);
  }
  return text;
}

std::optional<TUsbSerialFacts> FindUsbSerialFacts(const TSystemRoot& root, dev_t device) {
  const auto sys = RealPath(root.Path("/sys"));
  if (!sys) {
    return std::nullopt;
  }
  const std::string entry = root.Path("/sys/dev/char/") + std::to_string(major(device)) + ":" +
                            std::to_string(minor(device));
  auto folder = RealPath(entry);
  // A link that leads out of the root would mix another tree's facts into this one.
  if (!folder || !Within(*folder, *sys) || SubsystemOf(*folder) != "tty") {
    return std::nullopt;
  }
  TUsbSerialFacts facts;
  std::string at = *folder;
  for (int level = 0; level < kMostLevelsUp; ++level) {
    const size_t slash = at.rfind('/');
    if (slash == std::string::npos) {
      return std::nullopt;
    }
    at.resize(slash);
    if (!Within(at, *sys)) {
      return std::nullopt;
    }
    if (facts.LatencyTimer.empty() && Exists(at + "/latency_timer")) {
      facts.LatencyTimer = at + "/latency_timer";
    }
    const auto vendor = ReadAttribute(at + "/idVendor");
    if (!vendor) {
      continue;
    }
    facts.VendorId = *vendor;
    facts.Product = ReadAttribute(at + "/product").value_or(std::string());
    facts.SerialText = ReadAttribute(at + "/serial").value_or(std::string());
    facts.UsbDeviceFolder = at;
    return facts;
  }
  return std::nullopt;
}

}  // namespace updater
