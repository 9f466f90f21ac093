/*
 * Measures how much processor time the machine leaves unused, from the idle and iowait ticks in
 * the first line of the kernel's statistics file. Each sample compares the counts and the time
 * against the previous sample. TSpareProcessors looks at most every kLookEvery and credits its
 * owner's spin time before comparing against kSpare. Every sample replaces the stored count, so a
 * failed read also leaves the next sample without an answer.
 */
#include "IdleProcessors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <utility>

namespace updater {

namespace {

// The first line is all the pacer needs, and it is short; reading more would only cost time.
constexpr size_t kHeadBytes = 512;

std::optional<std::string> ReadHead(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }
  // One read into kHeadBytes: if the totals line is longer than that, IdleTicks finds no newline
  // and gives none.
  std::string text(kHeadBytes, '\0');
  ssize_t got = 0;
  do {
    got = ::read(fd, text.data(), text.size());
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  if (got <= 0) {
    return std::nullopt;
  }
  text.resize(static_cast<size_t>(got));
  return text;
}

}  // namespace

TIdleProcessors::TIdleProcessors(std::string stat_path) : path_(std::move(stat_path)) {}

std::optional<uint64_t> TIdleProcessors::IdleTicks(std::string_view stat) {
  // "cpu  user nice system idle iowait irq ...": the machine's totals, in clock ticks.
  constexpr std::string_view kTotals = "cpu ";
  if (stat.substr(0, kTotals.size()) != kTotals) {
    return std::nullopt;
  }
  stat.remove_prefix(kTotals.size());
  const size_t end = stat.find('\n');
  if (end == std::string_view::npos) {
    return std::nullopt;  // cut short: not a whole line
  }
  stat = stat.substr(0, end);
  uint64_t fields[5] = {};
  const char* at = stat.data();
  const char* const last = stat.data() + stat.size();
  // Fields are user, nice, system, idle, iowait; "cpu  10 0 5 200 3" gives 200 + 3 = 203. A line
  // with fewer than five fields fails in from_chars.
  for (uint64_t& field : fields) {
    while (at != last && *at == ' ') {
      ++at;
    }
    const auto [next, error] = std::from_chars(at, last, field);
    if (error != std::errc() || (next != last && *next != ' ')) {
      return std::nullopt;
    }
    at = next;
  }
  const uint64_t idle = fields[3];
  const uint64_t iowait = fields[4];
  if (idle > UINT64_MAX - iowait) {
    return std::nullopt;
  }
  return idle + iowait;
}

std::optional<double> TIdleProcessors::Sample(TClock::time_point now) {
  const std::optional<std::string> text = ReadHead(path_);
  const std::optional<uint64_t> ticks = text ? IdleTicks(*text) : std::nullopt;
  const std::optional<uint64_t> before = std::exchange(ticks_, ticks);
  const TClock::time_point then = std::exchange(at_, now);
  // Ticks going backwards or no time passing gives none, but the new count is still kept for the
  // next sample.
  if (!ticks || !before || *ticks < *before || now <= then) {
    return std::nullopt;
  }
  static const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  if (ticks_per_second <= 0) {
    return std::nullopt;
  }
  const double idle_seconds =
      static_cast<double>(*ticks - *before) / static_cast<double>(ticks_per_second);
  // Example: 150 ticks at 100 per second is 1.5 s idle; over 0.5 s that is 3.0 processors.
  return idle_seconds / std::chrono::duration<double>(now - then).count();
}

bool TSpareProcessors::Spare(TClock::time_point now) {
  // looked_ starts at the clock's epoch, so the first call always looks.
  if (now - looked_ < kLookEvery) {
    return spare_;
  }
  const std::optional<double> idle = idle_.Sample(now);
  const double window = std::chrono::duration<double>(now - looked_).count();
  const double spun = std::chrono::duration<double>(spun_).count();
  // Example: 0.3 idle plus 0.02 s spun over a 0.1 s window gives 0.5, which is spare. The first
  // look has no sample to compare with, so it gives false.
  spare_ = idle && *idle + spun / window >= kSpare;
  looked_ = now;
  spun_ = {};
  return spare_;
}

}  // namespace updater
