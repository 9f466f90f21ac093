#include "ChipBuffer.h"

namespace updater::sim {

std::vector<uint8_t> ChipBuffer::Push(std::span<const uint8_t> bytes, int64_t nowMs,
                                      int latencyMs) {
  const bool waited = !held_.empty();
  held_.insert(held_.end(), bytes.begin(), bytes.end());
  std::vector<uint8_t> out;
  const size_t whole = held_.size() / kPacketData * kPacketData;
  if (whole != 0) {
    out.assign(held_.begin(), held_.begin() + static_cast<long>(whole));
    held_.erase(held_.begin(), held_.begin() + static_cast<long>(whole));
  }
  // Fewer than a packet waited before, so what is left now arrived with this push.
  if (!held_.empty() && (!waited || whole != 0)) {
    dueMs_ = nowMs + latencyMs;
  }
  return out;
}

std::vector<uint8_t> ChipBuffer::Release(int64_t nowMs) {
  std::vector<uint8_t> out;
  if (!held_.empty() && nowMs >= dueMs_) {
    out.swap(held_);
  }
  return out;
}

}  // namespace updater::sim
