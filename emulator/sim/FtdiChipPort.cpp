#include "FtdiChipPort.h"

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "SimSystemTree.h"

namespace updater::sim {

namespace {

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The chip takes 1 to 255 ms.
constexpr int kLeastLatencyMs = 1;
constexpr int kMostLatencyMs = 255;

}  // namespace

bool FtdiChipPort::Open(const std::string& root, const std::string& serial) {
  chip_.Clear();
  latencyMs_ = kChipStartLatencyMs;
  latencyPath_ = LatencyTimerPath(root, serial);
  return PseudoTerminal::Open();
}

void FtdiChipPort::Close() {
  chip_.Clear();  // a chip that is pulled out sends nothing more
  PseudoTerminal::Close();
}

// A value being rewritten at this moment reads empty or cut; the chip keeps its timer then.
int FtdiChipPort::ReadTimer() {
  std::ifstream in(latencyPath_);
  std::string text;
  if (in >> text) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (end != text.c_str() && *end == '\0' && value >= kLeastLatencyMs &&
        value <= kMostLatencyMs) {
      latencyMs_ = static_cast<int>(value);
    }
  }
  return latencyMs_;
}

bool FtdiChipPort::WriteAll(std::span<const uint8_t> bytes, int timeoutMs) {
  writeTimeoutMs_ = timeoutMs;
  const int64_t now = NowMs();
  if (!ReleaseDue(now)) {
    return false;
  }
  const std::vector<uint8_t> out = chip_.Push(bytes, now, ReadTimer());
  return out.empty() || PseudoTerminal::WriteAll(out, timeoutMs);
}

bool FtdiChipPort::ReleaseDue(int64_t nowMs) {
  const std::vector<uint8_t> out = chip_.Release(nowMs);
  return out.empty() || PseudoTerminal::WriteAll(out, writeTimeoutMs_);
}

int FtdiChipPort::UnreadByClient() const {
  return PseudoTerminal::UnreadByClient() + static_cast<int>(chip_.Waiting());
}

}  // namespace updater::sim
