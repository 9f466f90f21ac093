/*
 * Tries two ways to shorten an FTDI chip's latency timer on an open tty and reports each one with
 * its own errno. The first is the low-latency serial flag, set and then read back. The second is
 * the sysfs latency_timer attribute, written "1" only when it reads otherwise and is writable,
 * then read again. The result is kLowered when either way reads back low.
 */
#include "TtyLatency.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "UsbSerialFacts.h"

namespace updater {

namespace {

constexpr const char* kLowestTimer = "1";

// The flag as it reads back; errno says why when it cannot be set.
bool SetLowLatencyFlag(int fd, int& error) {
  serial_struct serial{};
  if (::ioctl(fd, TIOCGSERIAL, &serial) != 0) {
    error = errno;
    return false;
  }
  // Already set: nothing is written.
  if ((serial.flags & ASYNC_LOW_LATENCY) != 0) {
    return true;
  }
  serial.flags |= ASYNC_LOW_LATENCY;
  if (::ioctl(fd, TIOCSSERIAL, &serial) != 0) {
    error = errno;
    return false;
  }
  // A driver may accept the set and ignore it; only the read-back shows that.
  serial_struct after{};
  if (::ioctl(fd, TIOCGSERIAL, &after) != 0) {
    error = errno;
    return false;
  }
  if ((after.flags & ASYNC_LOW_LATENCY) == 0) {
    error = EOPNOTSUPP;  // taken without complaint and not kept
    return false;
  }
  return true;
}

bool WriteAttribute(const std::string& path, const char* value, int& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = errno;
    return false;
  }
  const std::string text = std::string(value) + "\n";
  ssize_t n = 0;
  do {
    n = ::write(fd, text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  // errno is saved before close, which may overwrite it.
  const int write_error = n < 0 ? errno : 0;
  // The kernel may refuse the value only when the file is closed.
  if (::close(fd) != 0 && write_error == 0) {
    error = errno;
    return false;
  }
  // A short write counts as EIO.
  if (write_error != 0 || static_cast<size_t>(n) != text.size()) {
    error = write_error != 0 ? write_error : EIO;
    return false;
  }
  return true;
}

}  // namespace

TLatencyResult AskForLowLatency(int fd, const std::string& latency_timer) {
  TLatencyResult result;
  result.TtyFlagSet = SetLowLatencyFlag(fd, result.TtyFlagErrno);
  result.AttributePath = latency_timer;
  if (latency_timer.empty()) {
    result.AttributeErrno = ENOENT;
  } else if (const auto before = ReadAttribute(latency_timer); !before) {
    // Falls back to EIO when the failed read left errno at zero.
    result.AttributeErrno = errno != 0 ? errno : EIO;
  } else if (result.AttributeBefore = *before; *before == kLowestTimer) {
    result.AttributeLow = true;
  } else if (::access(latency_timer.c_str(), W_OK) != 0) {
    result.AttributeErrno = errno;
  } else if (WriteAttribute(latency_timer, kLowestTimer, result.AttributeErrno)) {
    result.AttributeWritten = true;
    const auto after = ReadAttribute(latency_timer);
    result.AttributeLow = after && *after == kLowestTimer;
    if (!result.AttributeLow) {
      result.AttributeErrno = EIO;  // written and not kept
    }
  }
  result.State =
      result.TtyFlagSet || result.AttributeLow ? TLatencyState::kLowered : TLatencyState::kRefused;
  return result;
}

}  // namespace updater
