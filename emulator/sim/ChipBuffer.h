#pragma once
// An FTDI chip's buffer towards the host, as the host sees it: the bytes a tracker sends leave
// the chip in USB packets of 62 data bytes as soon as a packet is full; fewer bytes wait until
// the chip's latency timer runs out, counted from the first byte that waits. That wait is what
// a request-reply protocol pays on every short reply (16 ms unless the host lowered it).
//
// No I/O and no clock: the caller hands in the time and the timer's value. Not thread-safe;
// owned by the one port it models.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace updater::sim {

class ChipBuffer {
 public:
  static constexpr size_t kPacketData = 62;

  // Bytes from the tracker at nowMs; returns what leaves at once. latencyMs is the chip's timer,
  // which starts when a byte begins to wait.
  std::vector<uint8_t> Push(std::span<const uint8_t> bytes, int64_t nowMs, int latencyMs);
  // When the waiting bytes leave; -1 when none wait.
  int64_t DueMs() const { return held_.empty() ? -1 : dueMs_; }
  // What leaves at nowMs: every waiting byte once the timer has run out, else nothing.
  std::vector<uint8_t> Release(int64_t nowMs);
  size_t Waiting() const { return held_.size(); }
  void Clear() { held_.clear(); }

 private:
  std::vector<uint8_t> held_;
  int64_t dueMs_ = 0;
};

}  // namespace updater::sim
