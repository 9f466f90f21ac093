#pragma once
// Byte exchange with one tracker through the driver library that listed it: open, then write
// a part, write a whole message in paced parts and read one reply with a time-out, then close.
//
// A device is open exactly while a TOpenDevice for it lives: Open() hands one out, and its
// destruction closes the device, so no path can forget the close.
//
// Threads: the channel holds the library tables (read-only after load), the clock and the paced
// writer, so one channel serves any number of threads at once; an open device is used by one
// thread at a time, the one that holds it (or the paced writer's, while it waits in Write). Nothing
// is buffered here; every failure is a result, never an exception.
//
// Ownership: whoever opened a device owns its TOpenDevice; the channel and the libraries
// outlive it.

#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "DeviceId.h"
#include "DriverLibraries.h"
#include "PacedWriter.h"
#include "SystemRoot.h"
#include "Tick.h"

namespace updater {

// The millisecond tick and the sleep the channel paces and polls with. Tests substitute a
// clock that records the pauses instead of taking them.
struct TChannelClock {
  uint32_t (*Tick)() = &TickCount;
  void (*Sleep)(uint32_t ms) = &SleepMs;

  static void SleepMs(uint32_t ms);
};

inline constexpr uint32_t kDevWritePartSize = 64;
inline constexpr uint32_t kFtdiReadTimeoutMs = 1000;
inline constexpr uint32_t kFtdiWriteTimeoutMs = 200;
inline constexpr uint32_t kQlReadTimeoutMs = 500;
inline constexpr uint32_t kQlWriteTimeoutMs = 200;
inline constexpr uint16_t kFtdiListCode = 0xFFFF;

// How an FTDI tracker is reached: through the chip vendor's library, or through the tty the
// kernel's own serial driver made of it. The maker's trackers have one way only.
enum class TRoute : uint8_t { Library, KernelTty };

// Where a listed device is reached: its identity (the library and the serial text it is
// opened by), the maker's list word, and for the kernel's tty the by-id entry to open.
struct TDeviceAddress {
  TDeviceId Id;
  uint16_t ListCode = kFtdiListCode;
  TRoute Route = TRoute::Library;
  std::string Port = {};  // KernelTty: the by-id entry (stable across re-plugs)
};

// Why an open failed, as far as the route tells: the library's status, and where a tty stands
// behind it (the maker's library, the kernel's tty) also the errno of its open and its path (0
// and empty when nothing says).
struct TOpenFailure {
  uint32_t Status = 0;
  int Errno = 0;
  std::string Path;

  // The tty exists but the user may not open it.
  bool PermissionDenied() const { return Errno == EACCES || Errno == EPERM; }
  // Another process holds the tty (its exclusive mode, or its lock), whichever user it runs as.
  bool Held() const { return Errno == EBUSY || Errno == EWOULDBLOCK; }
  // The machine refused what the open needs (descriptors, memory): no fault of the tracker.
  bool NoResources() const { return Errno == EMFILE || Errno == ENFILE || Errno == ENOMEM; }
};

// What opening an FTDI tracker through the kernel's tty has to say once: that its chip kept
// its slow latency timer (replies wait out the chip's 16 ms). Empty when there is nothing.
struct TLatencyNotice {
  std::string Path;
  std::string Why;
};

class TDeviceChannel;
class TFtdiTtyPort;

// One open device. Closed when destroyed (or by Close(), once).
class TOpenDevice {
 public:
  ~TOpenDevice();
  TOpenDevice(const TOpenDevice&) = delete;
  TOpenDevice& operator=(const TOpenDevice&) = delete;

  const TDeviceAddress& Address() const { return address_; }
  // A kernel tty whose chip refused the 1 ms latency timer, the first time this channel opened
  // it; none otherwise.
  const std::optional<TLatencyNotice>& LatencyNotice() const { return latency_notice_; }

  // One library write call; true when the library accepted it. written gets the count sent.
  bool WritePart(const uint8_t* data, uint32_t length, uint32_t& written);
  // The whole message in parts of 64 bytes, 1 ms apart; true when every byte went out. On the
  // real clock the channel's paced writer writes the parts after the first while this waits.
  bool Write(const uint8_t* data, uint32_t length);
  // One reply of at most capacity bytes; the buffer is zeroed up to capacity first. Returns
  // the count received, 0 for none (time-out, failure, closed device).
  int32_t Read(uint8_t* buffer, uint32_t timeout_ms, uint32_t capacity);
  // Closes the device (the vendor's library resets it first); later calls fail without
  // calling the library.
  void Close();

 private:
  friend class TDeviceChannel;
  TOpenDevice(const TDeviceChannel& channel, TDeviceAddress address);

  int32_t FtdiRead(uint8_t* buffer, uint32_t timeout_ms, uint32_t capacity);
  int32_t QlRead(uint8_t* buffer, uint32_t capacity);

  const TDeviceChannel& channel_;
  TDeviceAddress address_;
  FT_HANDLE ft_ = nullptr;  // the vendor's handle is pointer-sized on a 64-bit build
  uint32_t ql_ = 0;
  std::unique_ptr<TFtdiTtyPort> tty_;  // KernelTty: the tracker's tty, held exclusively
  // A write of this device blocked for long once: its parts no longer share the channel's
  // paced writer, so that it cannot hold other devices' parts back.
  bool paces_alone_ = false;
  std::optional<TLatencyNotice> latency_notice_;
};

struct TOpened {
  std::unique_ptr<TOpenDevice> Device;  // null when the open failed
  TOpenFailure Failure;                 // why, when it did
};

// How FTDI trackers behind the kernel's driver are opened: where the system's facts are read
// (for their latency timer), and whether the 1 ms timer is asked for (off only to measure what
// the chip's default costs).
struct TKernelTtyOptions {
  TSystemRoot Root;
  bool LowerLatency = true;
};

class TDeviceChannel {
 public:
  // Either table may be null: that library is not loaded and its devices fail to open. The
  // kernel's ttys need no library.
  TDeviceChannel(const TFtdiLibrary* ftdi, const TQlLibrary* ql, TChannelClock clock = {},
                 TKernelTtyOptions kernel = {});
  ~TDeviceChannel();
  TDeviceChannel(const TDeviceChannel&) = delete;
  TDeviceChannel& operator=(const TDeviceChannel&) = delete;

  // Opens the device by the serial text its library listed. The failure's details must be
  // asked on the thread that opens, which this does.
  TOpened Open(const TDeviceAddress& address) const;

  const TChannelClock& Clock() const { return clock_; }

 private:
  friend class TOpenDevice;

  const TFtdiLibrary* ftdi_;
  const TQlLibrary* ql_;
  TChannelClock clock_;
  TKernelTtyOptions kernel_;
  // Every open device's paced parts: one thread for all on the real clock, the caller's own
  // through a substituted one.
  mutable TPacedWriter writer_;
  // The ttys whose refused latency has been told; any thread opens through the channel.
  mutable std::mutex told_mutex_;
  mutable std::set<std::string> latency_told_;
};

}  // namespace updater
