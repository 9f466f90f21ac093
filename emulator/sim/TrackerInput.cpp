/*
 * Buffers the bytes a tracker receives and splits them into boot-loader frames or the two text
 * commands. NextFrame takes a frame whose first 16-bit little-endian field, its total size, lies
 * between kFrameHeaderSize and kMaxFrameSize and whose second field equals kFrameHeaderSize,
 * dropping one byte at a time until such a header appears; NextCommand skips bytes until the
 * buffer starts with a command or a prefix of one.
 */
#include "TrackerInput.h"

#include <algorithm>

#include "SimFrame.h"

namespace updater::sim {

const std::string kReadVersionCommand = "FL_READ_VERSION$";
const std::string kStartBootLoaderCommand = "START_BOOT_LOADER";

void TrackerInput::Append(std::span<const uint8_t> bytes) {
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::optional<std::vector<uint8_t>> TrackerInput::NextFrame() {
  while (!buffer_.empty()) {
    bool plausible = true;
    if (buffer_.size() >= 2) {
      uint16_t total = ReadLe16(buffer_.data());
      plausible = total >= kFrameHeaderSize && total <= kMaxFrameSize;
    }
    if (plausible && buffer_.size() >= 4) {
      plausible = ReadLe16(buffer_.data() + 2) == kFrameHeaderSize;
    }
    if (!plausible) {
      buffer_.erase(buffer_.begin());
      continue;
    }
    // Fewer than four bytes cannot be checked fully yet, so the frame waits for more.
    if (buffer_.size() < 4) {
      return std::nullopt;
    }
    size_t total = ReadLe16(buffer_.data());
    if (buffer_.size() < total) {
      return std::nullopt;
    }
    std::vector<uint8_t> frame(buffer_.begin(), buffer_.begin() + static_cast<long>(total));
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(total));
    return frame;
  }
  return std::nullopt;
}

size_t TrackerInput::Awaited() const {
  if (buffer_.size() < 4 || ReadLe16(buffer_.data() + 2) != kFrameHeaderSize) {
    return 0;
  }
  const size_t total = ReadLe16(buffer_.data());
  // Example: a frame of total 300 with 100 bytes buffered awaits 200; a malformed header awaits 0.
  return total <= kMaxFrameSize && total > buffer_.size() ? total - buffer_.size() : 0;
}

std::optional<std::string> TrackerInput::NextCommand() {
  while (!buffer_.empty()) {
    bool couldStart = false;
    for (const std::string* command : {&kReadVersionCommand, &kStartBootLoaderCommand}) {
      size_t n = std::min(buffer_.size(), command->size());
      if (!std::equal(buffer_.begin(), buffer_.begin() + static_cast<long>(n), command->begin())) {
        continue;
      }
      if (n == command->size()) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(n));
        return *command;
      }
      couldStart = true;
    }
    // A buffer such as "FL_" may still grow into a command, so nothing is dropped;
    // "XSTART_BOOT_LOADER" loses the X and then matches.
    if (couldStart) {
      return std::nullopt;
    }
    buffer_.erase(buffer_.begin());
  }
  return std::nullopt;
}

}  // namespace updater::sim
