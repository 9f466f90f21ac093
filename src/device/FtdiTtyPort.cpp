#include "FtdiTtyPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include "DeviceChannel.h"
#include "UsbSerialFacts.h"

namespace updater {

namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
}

TTtyFault OpenFault(int error) {
  switch (error) {
    case EBUSY:
      return TTtyFault::kHeld;
    case EACCES:
    case EPERM:
      return TTtyFault::kDenied;
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return TTtyFault::kMissing;
    case ENOTTY:
      return TTtyFault::kNotTty;
    default:
      return TTtyFault::kFailed;
  }
}

// The errors a tty gives once its device has gone or its other end has hung up.
bool MeansGone(int error) {
  return error == EIO || error == ENXIO || error == ENODEV || error == EPIPE || error == EBADF;
}

TFtdiTtyOptions WithSleep(TFtdiTtyOptions options) {
  if (options.Sleep == nullptr) {
    options.Sleep = &TChannelClock::SleepMs;
  }
  return options;
}

}  // namespace

TFtdiTtyOpen TFtdiTtyPort::Open(const std::string& path, const TSystemRoot& root,
                                TFtdiTtyOptions options) {
  TFtdiTtyOpen result;
  const auto fail = [&](int fd, TTtyFault fault, int error) {
    if (fd >= 0) {
      ::close(fd);
    }
    result.Error = {fault, error, path};
    return std::move(result);
  };
  // Non-blocking, so that neither the open (carrier) nor any read or write waits unbounded.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    return fail(-1, OpenFault(error), error);
  }
  if (!::isatty(fd)) {
    return fail(fd, TTtyFault::kNotTty, ENOTTY);
  }
  // The lock first: a holder's settings are not touched by an open that is then refused. A
  // file system without locks leaves the exclusive mode to do the holding.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    return fail(fd, TTtyFault::kHeld, EWOULDBLOCK);
  }
  if (::ioctl(fd, TIOCEXCL) != 0) {
    const int error = errno;
    return fail(fd, MeansGone(error) ? TTtyFault::kGone : TTtyFault::kFailed, error);
  }
  termios mode{};
  if (::tcgetattr(fd, &mode) != 0) {
    const int error = errno;
    return fail(fd, MeansGone(error) ? TTtyFault::kGone : TTtyFault::kFailed, error);
  }
  ::cfmakeraw(&mode);
  mode.c_cflag |= CLOCAL | CREAD;
  if (::tcsetattr(fd, TCSANOW, &mode) != 0) {
    const int error = errno;
    return fail(fd, MeansGone(error) ? TTtyFault::kGone : TTtyFault::kFailed, error);
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    return fail(fd, TTtyFault::kFailed, error);
  }
  std::unique_ptr<TFtdiTtyPort> port(new TFtdiTtyPort(fd, path, info.st_rdev, options));
  if (options.LowerLatency) {
    const auto facts = FindUsbSerialFacts(root, info.st_rdev);
    port->latency_ = AskForLowLatency(fd, facts ? facts->LatencyTimer : std::string());
  }
  result.Port = std::move(port);
  return result;
}

TFtdiTtyPort::TFtdiTtyPort(int fd, std::string path, dev_t device, TFtdiTtyOptions options)
    : fd_(fd), path_(std::move(path)), device_(device), options_(WithSleep(options)) {}

TFtdiTtyPort::~TFtdiTtyPort() {
  // The exclusive mode belongs to the tty, not to this descriptor: a tty that stays open
  // elsewhere (a console, the virtual tracker's own end) would keep refusing everyone.
  ::ioctl(fd_, TIOCNXCL);
  ::close(fd_);  // and with it the lock
}

TTtyTransfer TFtdiTtyPort::Fail(TTtyFault fault, int error, uint32_t count) {
  return {count, {fault, error, path_}};
}

TTtyTransfer TFtdiTtyPort::Lost(int error, uint32_t count) {
  gone_ = true;
  return Fail(TTtyFault::kGone, error, count);
}

TTtyTransfer TFtdiTtyPort::WritePart(const uint8_t* data, uint32_t length) {
  if (gone_) {
    return Fail(TTtyFault::kGone, EIO);
  }
  if (data == nullptr && length != 0) {
    return Fail(TTtyFault::kFailed, EINVAL);
  }
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(options_.WriteTimeoutMs);
  uint32_t written = 0;
  while (written < length) {
    const ssize_t n = ::write(fd_, data + written, length - written);
    if (n > 0) {
      written += static_cast<uint32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      const int error = errno;
      return MeansGone(error) ? Lost(error, written) : Fail(TTtyFault::kFailed, error, written);
    }
    const int wait = RemainingMs(deadline);
    if (wait == 0) {
      return Fail(TTtyFault::kTimeout, ETIMEDOUT, written);
    }
    pollfd p{fd_, POLLOUT, 0};
    const int ready = ::poll(&p, 1, wait);
    if (ready < 0 && errno != EINTR) {
      return Fail(TTtyFault::kFailed, errno, written);
    }
    if (ready > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      return Lost(EIO, written);
    }
  }
  return {written, {}};
}

TTtyTransfer TFtdiTtyPort::Read(uint8_t* buffer, uint32_t capacity, uint32_t timeout_ms) {
  if (gone_) {
    return Fail(TTtyFault::kGone, EIO);
  }
  if (buffer == nullptr || capacity == 0) {
    return {0, {}};
  }
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Waits for the first byte in the kernel, not by polling the queue.
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, RemainingMs(deadline));
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Fail(TTtyFault::kFailed, errno);
    }
    if (ready == 0) {
      return Fail(TTtyFault::kTimeout, ETIMEDOUT);
    }
    const bool hung_up = (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    int queued = 0;
    if ((p.revents & POLLIN) == 0 || ::ioctl(fd_, FIONREAD, &queued) != 0) {
      return Lost(hung_up ? EIO : errno);
    }
    if (queued <= 0) {
      if (hung_up) {
        return Lost(EIO);
      }
      // Readable without bytes: nothing to take yet. A short pause keeps a driver that says
      // so again at once from turning this wait into a spin.
      options_.Sleep(kFtdiTtySettleMs);
      if (RemainingMs(deadline) == 0) {
        return Fail(TTtyFault::kTimeout, ETIMEDOUT);
      }
      continue;
    }
    // The settle lets the rest of a reply arrive; when the capacity is queued already, the read
    // takes no more than that anyway, so waiting would only slow every request down.
    if (static_cast<uint32_t>(queued) < capacity && !hung_up) {
      options_.Sleep(kFtdiTtySettleMs);
      if (::ioctl(fd_, FIONREAD, &queued) != 0) {
        return Lost(errno);
      }
    }
    const uint32_t wanted = std::min(static_cast<uint32_t>(std::max(queued, 0)), capacity);
    uint32_t got = 0;
    while (got < wanted) {
      const ssize_t n = ::read(fd_, buffer + got, wanted - got);
      if (n > 0) {
        got += static_cast<uint32_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        break;  // taken by a flush since it was counted
      }
      // End of file is a tty that has hung up; EIO a vanished device. What came before it is
      // the caller's; the loss shows at the next call.
      const int error = n == 0 ? EIO : errno;
      if (got != 0) {
        gone_ = true;
        return {got, {}};
      }
      return Lost(error);
    }
    if (got != 0) {
      return {got, {}};
    }
  }
}

}  // namespace updater
