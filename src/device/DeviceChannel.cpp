#include "DeviceChannel.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <string>
#include <thread>

#include "FtdiTtyPort.h"
#include "TtyLatency.h"
#include "WakeLateness.h"

namespace updater {

namespace {

// A library's count is outside input: never more than was asked for, and it must fit the
// signed result.
int32_t BoundedCount(uint32_t reported, uint32_t asked) {
  const uint32_t count = std::min(reported, asked);
  return static_cast<int32_t>(
      std::min<uint32_t>(count, static_cast<uint32_t>(std::numeric_limits<int32_t>::max())));
}

// Why neither way of lowering the latency took, in a few words of the system's.
std::string LatencyRefusal(const TLatencyResult& latency) {
  std::string why;
  if (latency.TtyFlagErrno != 0) {
    why = std::string("low_latency: ") + std::strerror(latency.TtyFlagErrno);
  }
  if (latency.AttributeErrno != 0 || !latency.AttributePath.empty()) {
    if (!why.empty()) {
      why += "; ";
    }
    why += "latency_timer" +
           (latency.AttributeBefore.empty() ? std::string() : " = " + latency.AttributeBefore);
    if (latency.AttributeErrno != 0) {
      why += std::string(": ") + std::strerror(latency.AttributeErrno);
    }
  }
  return why;
}

}  // namespace

// The pauses a job takes on its own thread (looking for a reply, letting it settle, a tty's
// settle) decide, with the paced writer's, how close a job comes to the protocol's floor. The
// pause is never shorter than asked: it sleeps to an absolute deadline of the monotonic clock,
// which the kernel never ends early.
//
// How late it may end is a trade against processor time. The kernel wakes a sleeper some tens
// of microseconds late (more with the default timer slack of 50 us, which this thread lowers to
// 1 us), eight times a request: a few percent of a job. While processors are to spare (fewer
// threads pause at once than there are processors) the sleep ends a little early, by the
// lateness this thread's wake-ups have shown, and the rest is waited out on the processor. With
// many trackers at once the processors are shared: then spinning would take them from the other
// jobs, so the pause is a plain sleep, and the jobs' pauses overlap anyway.
void TChannelClock::SleepMs(uint32_t ms) {
  using Clock = std::chrono::steady_clock;
  thread_local TWakeLateness lateness;
  thread_local bool slack_lowered = false;
  static std::atomic<int> pausing{0};
  static const int processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

  if (!slack_lowered) {
    LowerTimerSlack();
    slack_lowered = true;
  }
  timespec deadline{};
  ::clock_gettime(CLOCK_MONOTONIC, &deadline);
  const auto add = [](timespec at, Clock::duration by) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(by).count();
    at.tv_sec += static_cast<time_t>(ns / 1'000'000'000);
    at.tv_nsec += static_cast<long>(ns % 1'000'000'000);
    if (at.tv_nsec < 0) {
      at.tv_nsec += 1'000'000'000;
      at.tv_sec -= 1;
    } else if (at.tv_nsec >= 1'000'000'000) {
      at.tv_nsec -= 1'000'000'000;
      at.tv_sec += 1;
    }
    return at;
  };
  const auto sleep_until = [](const timespec& at) {
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
  };
  deadline = add(deadline, std::chrono::milliseconds(ms));

  const bool spare = pausing.fetch_add(1, std::memory_order_relaxed) < processors;
  if (!spare) {
    sleep_until(deadline);
    pausing.fetch_sub(1, std::memory_order_relaxed);
    return;
  }
  const timespec wake = add(deadline, -lateness.Early());
  sleep_until(wake);
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const auto since = [](const timespec& later, const timespec& earlier) {
    return std::chrono::seconds(later.tv_sec - earlier.tv_sec) +
           std::chrono::nanoseconds(later.tv_nsec - earlier.tv_nsec);
  };
  lateness.Saw(std::chrono::duration_cast<Clock::duration>(since(now, wake)));
  while (since(now, deadline).count() < 0) {
    ::clock_gettime(CLOCK_MONOTONIC, &now);
  }
  pausing.fetch_sub(1, std::memory_order_relaxed);
}

TDeviceChannel::TDeviceChannel(const TFtdiLibrary* ftdi, const TQlLibrary* ql, TChannelClock clock,
                               TKernelTtyOptions kernel)
    : ftdi_(ftdi),
      ql_(ql),
      clock_(clock),
      kernel_(std::move(kernel)),
      writer_(kDevWritePartSize, 1, clock_.Sleep, clock_.Sleep == &TChannelClock::SleepMs) {}

TDeviceChannel::~TDeviceChannel() = default;

TOpened TDeviceChannel::Open(const TDeviceAddress& address) const {
  TOpened opened;
  // The libraries open a device by the serial text they listed: the vendor's compares it as
  // text, so "0042" is not found as "42".
  const std::string& serial = address.Id.Serial;
  std::unique_ptr<TOpenDevice> device(new TOpenDevice(*this, address));
  if (address.Route == TRoute::KernelTty) {
    TFtdiTtyOptions options;
    options.LowerLatency = kernel_.LowerLatency;
    options.Sleep = clock_.Sleep;
    TFtdiTtyOpen tty = TFtdiTtyPort::Open(address.Port, kernel_.Root, options);
    if (!tty.Port) {
      opened.Failure.Status = static_cast<uint32_t>(tty.Error.Fault);
      opened.Failure.Errno = tty.Error.Errno;
      opened.Failure.Path = tty.Error.Path;
      return opened;
    }
    const TLatencyResult& latency = tty.Port->Latency();
    if (latency.State == TLatencyState::kRefused) {
      std::lock_guard lock(told_mutex_);
      if (latency_told_.insert(address.Port).second) {
        device->latency_notice_ = TLatencyNotice{address.Port, LatencyRefusal(latency)};
      }
    }
    device->tty_ = std::move(tty.Port);
    opened.Device = std::move(device);
    return opened;
  }
  if (address.Id.Kind == TDriverKind::Ftdi) {
    if (ftdi_ == nullptr) {
      return opened;
    }
    FT_HANDLE handle = nullptr;
    const FT_STATUS status =
        ftdi_->FT_OpenEx(const_cast<char*>(serial.c_str()), FT_OPEN_BY_SERIAL_NUMBER, &handle);
    if (status != FT_OK || handle == nullptr) {
      opened.Failure.Status = status;
      return opened;
    }
    device->ft_ = handle;
    ftdi_->FT_SetTimeouts(handle, kFtdiReadTimeoutMs, kFtdiWriteTimeoutMs);
    opened.Device = std::move(device);
    return opened;
  }
  if (ql_ == nullptr) {
    return opened;
  }
  uint32_t handle = 0;
  const uint32_t status = ql_->QL_OpenDevice(address.ListCode, serial.c_str(), &handle);
  if (status != 0 || handle == 0) {
    opened.Failure.Status = status;
    if (ql_->QL_GetOpenError != nullptr) {
      char path[512] = {};
      int32_t error = 0;
      if (ql_->QL_GetOpenError(&error, path, sizeof path) == 0) {
        opened.Failure.Errno = error;
        opened.Failure.Path = path;
      }
    }
    return opened;
  }
  device->ql_ = handle;
  ql_->QL_SetTimeouts(handle, kQlReadTimeoutMs, kQlWriteTimeoutMs);
  opened.Device = std::move(device);
  return opened;
}

TOpenDevice::TOpenDevice(const TDeviceChannel& channel, TDeviceAddress address)
    : channel_(channel), address_(std::move(address)) {}

TOpenDevice::~TOpenDevice() {
  Close();
}

void TOpenDevice::Close() {
  if (address_.Route == TRoute::KernelTty) {
    tty_.reset();
    return;
  }
  if (address_.Id.Kind == TDriverKind::Ftdi) {
    if (channel_.ftdi_ == nullptr || ft_ == nullptr) {
      return;
    }
    channel_.ftdi_->FT_ResetDevice(ft_);
    channel_.ftdi_->FT_Close(ft_);
    ft_ = nullptr;
    return;
  }
  if (channel_.ql_ == nullptr || ql_ == 0) {
    return;
  }
  channel_.ql_->QL_CloseDevice(&ql_);
  ql_ = 0;
}

bool TOpenDevice::WritePart(const uint8_t* data, uint32_t length, uint32_t& written) {
  written = 0;
  if (data == nullptr && length != 0) {
    return false;
  }
  if (address_.Route == TRoute::KernelTty) {
    if (!tty_) {
      return false;
    }
    const TTtyTransfer sent = tty_->WritePart(data, length);
    written = sent.Count;
    return !sent.Error;
  }
  if (address_.Id.Kind == TDriverKind::Ftdi) {
    if (channel_.ftdi_ == nullptr || ft_ == nullptr) {
      return false;
    }
    DWORD count = 0;
    // The vendor's prototype takes a non-const buffer; it does not write to it.
    const FT_STATUS status =
        channel_.ftdi_->FT_Write(ft_, const_cast<uint8_t*>(data), length, &count);
    written = count;
    return status == FT_OK;
  }
  if (channel_.ql_ == nullptr || ql_ == 0) {
    return false;
  }
  uint32_t count = 0;
  const uint32_t status = channel_.ql_->QL_Write(ql_, data, length, &count);
  written = count;
  return status == 0;
}

bool TOpenDevice::Write(const uint8_t* data, uint32_t length) {
  if (data == nullptr && length != 0) {
    return false;
  }
  const TPacedWriter::TPartWriter part = [this](const uint8_t* bytes, uint32_t size) {
    uint32_t written = 0;
    return WritePart(bytes, size, written) && written == size;
  };
  return channel_.writer_.Send(part, data, length, paces_alone_);
}

int32_t TOpenDevice::Read(uint8_t* buffer, uint32_t timeout_ms, uint32_t capacity) {
  if (buffer == nullptr) {
    return 0;
  }
  // Zeroed whatever happens below, so a caller never sees an earlier reply's bytes.
  std::memset(buffer, 0, capacity);
  if (address_.Route == TRoute::KernelTty) {
    if (!tty_) {
      return 0;
    }
    const TTtyTransfer got = tty_->Read(buffer, capacity, timeout_ms);
    return got.Error ? 0 : BoundedCount(got.Count, capacity);
  }
  return address_.Id.Kind == TDriverKind::Ftdi ? FtdiRead(buffer, timeout_ms, capacity)
                                               : QlRead(buffer, capacity);
}

// Polls the receive queue every millisecond so that this time-out, not the library's, governs
// the wait; a reply is whatever has arrived 1 ms after its first byte, or the capacity when
// that much is queued at once.
int32_t TOpenDevice::FtdiRead(uint8_t* buffer, uint32_t timeout_ms, uint32_t capacity) {
  const TChannelClock& clock = channel_.clock_;
  const TFtdiLibrary* ftdi = channel_.ftdi_;
  const uint32_t start = clock.Tick();
  if (ftdi == nullptr || ft_ == nullptr) {
    return 0;
  }
  DWORD queued = 0;
  DWORD tx_queued = 0;
  DWORD events = 0;
  for (;;) {
    if (static_cast<uint32_t>(clock.Tick() - start) > timeout_ms) {
      return 0;
    }
    queued = 0;
    // A failed status query means the device is gone; waiting longer brings nothing.
    if (ftdi->FT_GetStatus(ft_, &queued, &tx_queued, &events) != FT_OK) {
      return 0;
    }
    if (queued != 0) {
      break;
    }
    clock.Sleep(1);
  }
  // The settle lets the rest of a reply arrive; when the capacity is queued already, the read
  // takes no more than that anyway, so waiting would only slow every request down.
  if (queued < capacity) {
    clock.Sleep(1);
    queued = 0;
    if (ftdi->FT_GetStatus(ft_, &queued, &tx_queued, &events) != FT_OK) {
      return 0;
    }
  }
  const DWORD wanted = std::min<DWORD>(queued, capacity);
  if (wanted == 0) {
    return 0;
  }
  DWORD got = 0;
  if (ftdi->FT_Read(ft_, buffer, wanted, &got) != FT_OK) {
    return 0;
  }
  return BoundedCount(got, wanted);
}

// One library read: the library's own read time-out, set at open, governs the wait.
int32_t TOpenDevice::QlRead(uint8_t* buffer, uint32_t capacity) {
  if (channel_.ql_ == nullptr || ql_ == 0) {
    return 0;
  }
  uint32_t count = 0;
  channel_.ql_->QL_ReadNotTimeOut(ql_, buffer, capacity, &count);
  return BoundedCount(count, capacity);
}

}  // namespace updater
