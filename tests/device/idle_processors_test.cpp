// The machine's unused processor time as the paced writer reads it: the kernel's "cpu" line
// taken apart strictly, samples over a file that changes between them, and the answer the
// writer spins by, in which its own spinning counts as unused.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "IdleProcessors.h"

namespace updater {
namespace {

namespace fs = std::filesystem;
using Clock = TIdleProcessors::TClock;

// A /proc/stat of our own, rewritten between samples.
class StatFile {
 public:
  StatFile() {
    std::string pattern = (fs::temp_directory_path() / "idle-processors-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) {
      dir_ = pattern;
    }
  }
  ~StatFile() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  StatFile(const StatFile&) = delete;
  StatFile& operator=(const StatFile&) = delete;

  std::string Path() const { return (dir_ / "stat").string(); }
  // The totals line with these idle and waiting ticks, then a processor's line as the kernel
  // writes it.
  void Write(uint64_t idle, uint64_t iowait) const {
    std::ofstream(Path(), std::ios::trunc)
        << "cpu  4705 150 1120 " << idle << " " << iowait << " 0 25 0 0 0\n"
        << "cpu0 2300 70 560 " << idle / 2 << " " << iowait / 2 << " 0 12 0 0 0\n";
  }
  void WriteText(const std::string& text) const { std::ofstream(Path(), std::ios::trunc) << text; }

 private:
  fs::path dir_;
};

uint64_t TicksPerSecond() {
  return static_cast<uint64_t>(::sysconf(_SC_CLK_TCK));
}

TEST(IdleProcessors, ReadsTheTotalsLineStrictly) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<uint64_t> ticks;
  };
  const Case cases[] = {
      {"the kernel's layout", "cpu  4705 150 1120 16250 530 0 25 0 0 0\ncpu0 1 2 3 4 5\n", 16780},
      {"five fields, single spaces", "cpu 1 2 3 4 5\n", 9},
      {"an old kernel's four fields", "cpu  1 2 3 4\n", std::nullopt},
      {"a processor's line first", "cpu0 1 2 3 4 5\ncpu  1 2 3 4 5\n", std::nullopt},
      {"not a number", "cpu  1 2 3 x 5\n", std::nullopt},
      {"a sign", "cpu  1 2 3 -4 5\n", std::nullopt},
      {"a number run into text", "cpu  1 2 3 4x 5\n", std::nullopt},
      {"cut short", "cpu  1 2 3 4 5", std::nullopt},
      {"too large", "cpu  1 2 3 99999999999999999999999 5\n", std::nullopt},
      {"a sum beyond 64 bits", "cpu  1 2 3 18446744073709551615 1\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TIdleProcessors::IdleTicks(c.text), c.ticks);
  }
}

TEST(IdleProcessors, SamplesAreTheIdleTimeBetweenThemAndStartAfreshAfterNonsense) {
  StatFile stat;
  TIdleProcessors idle(stat.Path());
  const Clock::time_point start = Clock::time_point(std::chrono::hours(1));
  const uint64_t second = TicksPerSecond();

  stat.Write(1000, 50);
  EXPECT_EQ(idle.Sample(start), std::nullopt) << "nothing to compare with yet";
  // Three seconds of idle and waiting time over two seconds: one and a half processors.
  stat.Write(1000 + 2 * second, 50 + second);
  const std::optional<double> busy = idle.Sample(start + std::chrono::seconds(2));
  ASSERT_TRUE(busy.has_value());
  EXPECT_DOUBLE_EQ(*busy, 1.5);

  // A count that went backwards (another file, a wrapped counter) says nothing, and neither
  // does the sample right after an unreadable one; the one after that is whole again.
  stat.Write(10, 0);
  EXPECT_EQ(idle.Sample(start + std::chrono::seconds(3)), std::nullopt);
  stat.WriteText("garbage\n");
  EXPECT_EQ(idle.Sample(start + std::chrono::seconds(4)), std::nullopt);
  stat.Write(10, 0);
  EXPECT_EQ(idle.Sample(start + std::chrono::seconds(5)), std::nullopt);
  stat.Write(10 + second / 2, 0);
  const std::optional<double> later = idle.Sample(start + std::chrono::seconds(6));
  ASSERT_TRUE(later.has_value());
  EXPECT_DOUBLE_EQ(*later, 0.5);

  // No time gone by, and no file at all.
  EXPECT_EQ(idle.Sample(start + std::chrono::seconds(6)), std::nullopt);
  TIdleProcessors missing(stat.Path() + ".gone");
  EXPECT_EQ(missing.Sample(start), std::nullopt);
  EXPECT_EQ(missing.Sample(start + std::chrono::seconds(1)), std::nullopt);
}

TEST(IdleProcessors, TheWritersOwnSpinningCountsAsUnusedAndTheAnswerHoldsBetweenLooks) {
  StatFile stat;
  TSpareProcessors spare{TIdleProcessors(stat.Path())};
  const Clock::time_point start = Clock::time_point(std::chrono::hours(1));
  const uint64_t second = TicksPerSecond();
  const auto at = [&](int ms) { return start + std::chrono::milliseconds(ms); };

  stat.Write(0, 0);
  EXPECT_FALSE(spare.Spare(at(0))) << "one look cannot tell";
  // A fifth of a processor idle over a second: not enough.
  stat.Write(second / 5, 0);
  EXPECT_FALSE(spare.Spare(at(1000)));
  // The same, but the writer itself spun for 400 ms of that second: 0.6 processors would have
  // been unused without it.
  stat.Write(2 * second / 5, 0);
  spare.Spun(std::chrono::milliseconds(400));
  EXPECT_TRUE(spare.Spare(at(2000)));
  // Until the next look is due the file is not read again, so its garbage changes nothing.
  stat.WriteText("garbage\n");
  EXPECT_TRUE(spare.Spare(at(2000) + TSpareProcessors::kLookEvery / 2));
  // Then an unreadable count says no.
  EXPECT_FALSE(spare.Spare(at(2000) + TSpareProcessors::kLookEvery));
}

}  // namespace
}  // namespace updater
