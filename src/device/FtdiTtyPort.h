#pragma once
// One FTDI tracker opened through the kernel's driver: its tty, held exclusively, in raw mode,
// written in the caller's parts and read one reply at a time the way the FTDI route reads:
// wait for the first byte, let the rest of the reply settle for 1 ms (not when the capacity is
// queued already), then take what is queued up to the capacity; the rest stays for the next
// read. Every failure is a value carrying errno and the path.
//
// Holding: the tty's exclusive mode (TIOCEXCL: a second open fails with EBUSY for every user
// but root) and an flock on the device (which root respects too), so a second program, or a
// second copy of this one under another user or runtime folder, gets a plain "held" error
// instead of a half-flashed tracker.
//
// Ownership and threads: Open returns the port as a unique_ptr; the owner closes it by
// destroying it. A port is used by one thread at a time (the one working on its tracker); it
// keeps no state beyond its descriptor and what Open learnt. A tty that vanishes while open
// (unplugged, or the virtual tracker withdrawn) turns every later call into a kGone error.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "SystemRoot.h"
#include "TtyLatency.h"

namespace updater {

inline constexpr uint32_t kFtdiTtyWriteTimeoutMs = 200;
inline constexpr uint32_t kFtdiTtySettleMs = 1;

enum class TTtyFault {
  kNone,
  kHeld,     // another program holds the tracker (exclusive mode, or the lock)
  kDenied,   // the user may not open the tty (EACCES, EPERM)
  kMissing,  // no such device (any more): ENOENT, ENODEV, ENXIO
  kNotTty,   // the path is not a terminal
  kGone,     // the tty hung up or vanished while open
  kTimeout,  // nothing (read) or not everything (write) within the time-out
  kFailed,   // any other system error
};

struct TTtyError {
  TTtyFault Fault = TTtyFault::kNone;
  int Errno = 0;
  std::string Path;

  explicit operator bool() const { return Fault != TTtyFault::kNone; }
};

struct TFtdiTtyOptions {
  // Ask for a 1 ms latency timer at open. Off only to measure what the chip's default costs.
  bool LowerLatency = true;
  uint32_t WriteTimeoutMs = kFtdiTtyWriteTimeoutMs;
  // The pause of the settle; null: the device channel's exact sleep.
  void (*Sleep)(uint32_t ms) = nullptr;
};

class TFtdiTtyPort;

struct TFtdiTtyOpen {
  std::unique_ptr<TFtdiTtyPort> Port;  // null on failure
  TTtyError Error;
};

struct TTtyTransfer {
  uint32_t Count = 0;  // bytes written or read, also when Error is set
  TTtyError Error;
};

class TFtdiTtyPort {
 public:
  // Opens path (the by-id entry or the tty itself); root locates the device's sysfs facts for
  // the latency timer.
  static TFtdiTtyOpen Open(const std::string& path, const TSystemRoot& root,
                           TFtdiTtyOptions options = {});
  ~TFtdiTtyPort();
  TFtdiTtyPort(const TFtdiTtyPort&) = delete;
  TFtdiTtyPort& operator=(const TFtdiTtyPort&) = delete;

  // One part, all of it within the write time-out; Count says how much went out.
  TTtyTransfer WritePart(const uint8_t* data, uint32_t length);
  // One reply of at most capacity bytes within timeout_ms. A time-out is kTimeout with Count 0.
  // The buffer beyond Count is left as it was.
  TTtyTransfer Read(uint8_t* buffer, uint32_t capacity, uint32_t timeout_ms);

  // What the latency request at open came to (kLeftAlone when the options said so).
  const TLatencyResult& Latency() const { return latency_; }
  const std::string& Path() const { return path_; }
  dev_t Device() const { return device_; }
  bool Gone() const { return gone_; }

 private:
  TFtdiTtyPort(int fd, std::string path, dev_t device, TFtdiTtyOptions options);
  TTtyTransfer Fail(TTtyFault fault, int error, uint32_t count = 0);
  TTtyTransfer Lost(int error, uint32_t count = 0);

  const int fd_;
  const std::string path_;
  const dev_t device_;
  const TFtdiTtyOptions options_;
  TLatencyResult latency_;
  bool gone_ = false;
};

}  // namespace updater
