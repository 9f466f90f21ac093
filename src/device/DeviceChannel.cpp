#include "DeviceChannel.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <string>
#include <thread>

namespace updater {

namespace {

// A library's count is outside input: never more than was asked for, and it must fit the
// signed result.
int32_t BoundedCount(uint32_t reported, uint32_t asked) {
  const uint32_t count = std::min(reported, asked);
  return static_cast<int32_t>(
      std::min<uint32_t>(count, static_cast<uint32_t>(std::numeric_limits<int32_t>::max())));
}

}  // namespace

// The kernel wakes a sleeper some tens of microseconds after its time, and a request of eight
// paced parts pays that eight times: 5% of a job on an idle machine. So the sleep ends a little
// before the deadline, by the lateness this thread's wake-ups have shown, and the rest is
// waited out on the processor. The pause is never shorter than asked; on a busy machine the
// wake-ups are late anyway and the short wait costs nothing.
void TChannelClock::SleepMs(uint32_t ms) {
  using Clock = std::chrono::steady_clock;
  constexpr Clock::duration kMostEarly = std::chrono::microseconds(200);
  thread_local Clock::duration lateness = std::chrono::microseconds(50);

  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
  const Clock::time_point wake = deadline - std::min(lateness, kMostEarly);
  std::this_thread::sleep_until(wake);
  const Clock::duration late = Clock::now() - wake;
  // A moving average over about eight wake-ups follows a machine that gets busier or quieter.
  lateness += (std::max(late, Clock::duration::zero()) - lateness) / 8;
  while (Clock::now() < deadline) {
  }
}

TDeviceChannel::TDeviceChannel(const TFtdiLibrary* ftdi, const TQlLibrary* ql, TChannelClock clock)
    : ftdi_(ftdi), ql_(ql), clock_(clock) {}

TOpened TDeviceChannel::Open(const TDeviceAddress& address) const {
  TOpened opened;
  // The libraries open a device by the serial text they listed: the vendor's compares it as
  // text, so "0042" is not found as "42".
  const std::string& serial = address.Id.Serial;
  std::unique_ptr<TOpenDevice> device(new TOpenDevice(*this, address));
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

TOpenDevice::~TOpenDevice() {
  Close();
}

void TOpenDevice::Close() {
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
  uint32_t offset = 0;
  while (offset < length) {
    if (offset != 0) {
      channel_.clock_.Sleep(1);  // the devices take a message in paced parts
    }
    const uint32_t part = std::min(kDevWritePartSize, length - offset);
    uint32_t written = 0;
    if (!WritePart(data + offset, part, written) || written != part) {
      return false;
    }
    offset += part;
  }
  return true;
}

int32_t TOpenDevice::Read(uint8_t* buffer, uint32_t timeout_ms, uint32_t capacity) {
  if (buffer == nullptr) {
    return 0;
  }
  // Zeroed whatever happens below, so a caller never sees an earlier reply's bytes.
  std::memset(buffer, 0, capacity);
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
