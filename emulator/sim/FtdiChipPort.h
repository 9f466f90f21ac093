#pragma once
// An FTDI-tty tracker's line: a pseudo-terminal, as the kernel's serial driver gives a tty,
// with the chip's buffer in front of it. A reply leaves for the host when 62 bytes wait or
// when the chip's latency timer runs out; the timer is read from the latency_timer attribute
// of the tracker's system tree whenever a byte begins to wait, so it is the program's own
// write to that attribute that lowers it.
//
// Threads: owned and used by one tracker thread, like every port.

#include <string>

#include "ChipBuffer.h"
#include "PseudoTerminal.h"

namespace updater::sim {

inline constexpr int kChipStartLatencyMs = 16;

class FtdiChipPort : public PseudoTerminal {
 public:
  // root is the folder standing for "/" that holds the tracker's system tree.
  bool Open(const std::string& root, const std::string& serial) override;
  void Close() override;
  // Into the chip: what fills whole packets leaves now, the rest when its timer runs out.
  bool WriteAll(std::span<const uint8_t> bytes, int timeoutMs) override;
  int UnreadByClient() const override;
  int64_t HeldUntilMs() const override { return chip_.DueMs(); }
  bool ReleaseDue(int64_t nowMs) override;
  int LatencyMs() const override { return latencyMs_; }

 private:
  int ReadTimer();

  std::string latencyPath_;
  ChipBuffer chip_;
  int latencyMs_ = kChipStartLatencyMs;
  int writeTimeoutMs_ = 1000;
};

}  // namespace updater::sim
