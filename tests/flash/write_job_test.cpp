// Whole write jobs against virtual trackers, through both driver libraries: what reaches the
// tracker's flash, which requests it was sent, and what the job reports.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "EmbeddedImage.h"
#include "FirmwareBlock.h"
#include "job_rig.h"

using namespace flashtest;
namespace sim = updater::sim;

namespace updater::sim {
// Found by argument lookup, so test names say which library a case goes through.
void PrintTo(DriverKind driver, std::ostream* os) {
  *os << (driver == DriverKind::Ftdi ? "ftdi" : "maker");
}
}  // namespace updater::sim

namespace {

// Data with a fully erased 4096-byte stretch at 0x1000 (an empty sector on 4096-byte maps,
// eight on the 512-byte one), ending inside the sector it reaches.
std::vector<uint8_t> Payload(size_t size) {
  // Each byte is (i * 7 + i / 256) & 0xFF, so bytes 0, 1 and 256 are 0x00, 0x07 and 0x01. A
  // computed 0xFF becomes 0x00, so the stretch filled below holds the only erased bytes.
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) {
    data[i] = static_cast<uint8_t>((i * 7 + i / 256) & 0xFF);
    if (data[i] == 0xFF) {
      data[i] = 0x00;
    }
  }
  // Payloads shorter than 0x2000 get no erased stretch, so every sector they reach holds data.
  if (size >= 0x2000) {
    std::fill(data.begin() + 0x1000, data.begin() + 0x2000, uint8_t{0xFF});
  }
  return data;
}

// By default the boot loader is 1.05 and the firmware ROZI 1.15. The tracker always starts in boot
// loader mode, as the job expects.
sim::TrackerConfig Tracker(const std::string& serial, sim::DriverKind driver, uint32_t processor_id,
                           const std::string& boot = "BOOT-1.05",
                           const std::string& firmware = "ROZI-1.15") {
  sim::TrackerConfig config;
  config.serial = serial;
  config.driver = driver;
  config.mode = sim::TrackerMode::BootLoader;
  config.processorId = processor_id;
  config.bootVersion = boot;
  config.firmwareVersion = firmware;
  return config;
}

// Same wording as PrintTo, used to build the instantiations' test names.
const char* DriverName(sim::DriverKind driver) {
  return driver == sim::DriverKind::Ftdi ? "ftdi" : "maker";
}

// ---------------------------------------------------------------------------------------------
// A successful job on every sector map, over both libraries.

struct MapCase {
  const char* name;
  int serial;
  uint32_t processor_id;
  const char* boot;
  const char* firmware;
  const char* image_family;
  uint16_t image_number;
  uint32_t first_address;  // where the image lands: the first writable sector
  int32_t first_sector;
  int32_t last_sector;  // the sector the image's data ends in
  // Counts parts over the whole range, empty sectors included: map64's seven 4096-byte sectors
  // give 7 * 8 = 56, although sector 5 is skipped.
  int32_t total_parts;
  std::set<int> empty_sectors;  // skipped: neither erased nor written
  // Erase and write requests must use codes 6 and 7; otherwise they must use codes 1 and 2.
  bool newer_commands;
  // A listed identifier means no unknown-identifier line comes before the range line.
  bool known_processor;
};

// Test names carry the case's name; the default printer would dump the bytes.
void PrintTo(const MapCase& c, std::ostream* os) {
  *os << c.name;
}

// Each test gets one map case paired with one driver kind.
class WriteJobOnEveryMap : public ::testing::TestWithParam<std::tuple<MapCase, sim::DriverKind>> {};

TEST_P(WriteJobOnEveryMap, FlashEqualsTheImageAndNothingPastItIsTouched) {
  const auto& [c, driver] = GetParam();
  // On map64, 0x6800 bytes run from 0x4000 to 0xA7FF, which is sectors 4 to 10.
  const size_t image_size = 0x6800;
  TrackerRig rig;
  // The driver adds 1 or 2 to the case's serial, so the two runs of one map use different serials,
  // for example 61001 for FTDI and 61002 for the maker's library.
  const std::string serial = std::to_string(c.serial + (driver == sim::DriverKind::Ftdi ? 1 : 2));
  const sim::TrackerConfig config = Tracker(serial, driver, c.processor_id, c.boot, c.firmware);
  ASSERT_TRUE(rig.Add(config));
  const TJobDevice device = rig.Device(config);

  TDispatcher dispatcher;
  RecordingHost host;
  host.payload = Payload(image_size);
  host.version = Version(c.image_family, c.image_number);
  // RunJob returns only after the end handler has run, so host's records can be read here without
  // locking.
  const JobOutcome outcome = RunJob(dispatcher, host, rig.Channel(), device);

  EXPECT_EQ(outcome.result, kWriteSucceeded);
  EXPECT_EQ(outcome.last_reply, 128);
  EXPECT_EQ(outcome.first_sector, c.first_sector);
  EXPECT_EQ(outcome.last_sector, c.last_sector);
  EXPECT_EQ(outcome.total_parts, c.total_parts);
  EXPECT_EQ(outcome.parts_done, c.total_parts);
  // The image is loaded exactly once per job.
  EXPECT_EQ(host.loads, 1);

  // The device's flash is the image at the first writable sector, erased everywhere else.
  std::vector<uint8_t> expected(rig.Host().Flash(serial).size(), 0xFF);
  // The payload is laid out at first_address over an all-0xFF flash, so the comparison covers both
  // the written data and every byte that must stay erased.
  std::copy(host.payload.begin(), host.payload.end(), expected.begin() + c.first_address);
  EXPECT_TRUE(rig.Host().Flash(serial) == expected) << "flash differs from the laid-out image";

  // Only the non-empty sectors were erased and written, each once, in order, with the command
  // set of the device, and the job finished with success.
  const auto requests = rig.Host().Requests(serial);
  std::string expected_summary;
  // Each non-empty sector expects one erase and size / 512 writes; for example, a 4096-byte sector
  // gives "e4 w4x8". The list ends with the success finish.
  for (int s = c.first_sector; s <= c.last_sector; ++s) {
    if (c.empty_sectors.count(s) != 0) {
      continue;
    }
    // Sector sizes come from the tracker's own map, since they differ between maps.
    const sim::SimSectorMap map = rig.Host().SectorMap(serial);
    expected_summary += "e" + std::to_string(s) + " w" + std::to_string(s);
    const uint32_t parts = map.sectors[static_cast<size_t>(s)].size / 512;
    if (parts > 1) {
      expected_summary += "x" + std::to_string(parts);
    }
    expected_summary += " ";
  }
  expected_summary += "F";
  EXPECT_EQ(Summary(requests), expected_summary);
  for (const sim::RequestRecord& r : requests) {
    if (r.code == 11) {
      continue;
    }
    // Every erase and write must use the device's command set and be answered with 128; the finish
    // is excluded.
    const std::set<int> codes = c.newer_commands ? std::set<int>{6, 7} : std::set<int>{1, 2};
    EXPECT_EQ(codes.count(r.code), 1u) << "request code " << r.code;
    EXPECT_EQ(r.result, 128) << r.note;
  }
  EXPECT_EQ(rig.Host().Status(serial).finish, sim::FinishState::Succeeded);

  // The bar only moves forward and ends at 100.
  ASSERT_FALSE(host.progress.empty());
  // is_sorted allows repeated values; the count below makes sure 100 is reported only once.
  EXPECT_TRUE(std::is_sorted(host.progress.begin(), host.progress.end()));
  EXPECT_EQ(host.progress.back(), 100);
  EXPECT_EQ(std::count(host.progress.begin(), host.progress.end(), 100), 1);

  const std::vector<std::string> texts = host.Texts();
  size_t first = 0;
  // For an unlisted processor, the first line names the identifier as eight uppercase hex digits,
  // so the range line comes second.
  if (!c.known_processor) {
    ASSERT_FALSE(texts.empty());
    char line[64];
    std::snprintf(line, sizeof line, "Неизвестный идентификатор %08X", c.processor_id);
    EXPECT_EQ(texts[0], line);
    first = 1;
  }
  ASSERT_GT(texts.size(), first);
  EXPECT_EQ(texts[first], "Прошивается сектора с " + std::to_string(c.first_sector) + " по " +
                              std::to_string(c.last_sector));
  for (int s : c.empty_sectors) {
    // Each empty sector gets its own skip line of kind 0.
    EXPECT_TRUE(host.Has(0, "(T) Сектор " + std::to_string(s) + " пустой. Пропускаем."));
  }
  // Every line carries the job's device serial, and a successful job logs only kind 0.
  for (const LoggedLine& line : host.lines) {
    EXPECT_EQ(line.serial, SerialNumber(device.Address.Id.Serial).value_or(-1));
    EXPECT_EQ(line.kind, 0) << line.text;
  }
}

// 0x6800 bytes from the first writable sector; the erased stretch at 0x1000 empties one
// 4096-byte sector (eight 512-byte ones).
const MapCase kMapCases[] = {
    {"map64",
     61000,
     0x10040204,
     "BOOT-1.05",
     "ROZI-1.15",
     "ROZI",
     116,
     0x4000,
     4,
     10,
     56,
     {5},
     true,
     true},
    {"map22",
     62000,
     0x25011723,
     "BOOT-1.05",
     "ROZI-1.15",
     "ROZI",
     116,
     0xA000,
     10,
     16,
     112,
     {11},
     true,
     true},
    {"map30",
     63000,
     0x26013F37,
     "BOOT-1.05",
     "ROZI-1.15",
     "ROZI",
     116,
     0xA000,
     10,
     16,
     112,
     {11},
     true,
     true},
    {"map256",
     64000,
     0x400FE000,
     "BOOT-1.05",
     "ROZI-1.15",
     "ROZI",
     116,
     0x4400,
     0,
     51,
     52,
     {8, 9, 10, 11, 12, 13, 14, 15},
     true,
     true},
    // Unlisted processors: the boot loader's suffix picks the map, the line names the
    // identifier; the older commands unless a VTQL image meets a boot loader of 1.04 or later.
    {"map27",
     65000,
     0x00000000,
     "BOOT-1.05PP",
     "ROZI-1.15",
     "ROZI",
     116,
     0x4000,
     4,
     8,
     96,
     {5},
     false,
     false},
    {"map28",
     66000,
     0x12345678,
     "BOOT-1.05",
     "VTQL-9.10",
     "VTQL",
     900,
     0x4000,
     4,
     8,
     96,
     {5},
     true,
     false},
};

INSTANTIATE_TEST_SUITE_P(Maps, WriteJobOnEveryMap,
                         ::testing::Combine(::testing::ValuesIn(kMapCases),
                                            ::testing::Values(sim::DriverKind::Maker,
                                                              sim::DriverKind::Ftdi)),
                         [](const auto& tc) {
                           // Test names read "<case>_<driver>", for example map64_ftdi.
                           return std::string(std::get<0>(tc.param).name) + "_" +
                                  DriverName(std::get<1>(tc.param));
                         });

// The program's own image, loaded through the image check: every sector that holds data is
// erased and written once, the erased ones are skipped, the rest of the flash stays erased.

struct EmbeddedCase {
  const char* name;
  const char* serial;
  sim::DriverKind driver;
  uint32_t processor_id;
  // The address where the image's single block must land: the map's first writable sector.
  uint32_t first_address;
};

void PrintTo(const EmbeddedCase& c, std::ostream* os) {
  *os << c.name;
}

class WriteJobEmbeddedImage : public ::testing::TestWithParam<EmbeddedCase> {};

// The job loads the embedded image itself. The test parses the same image independently to build
// the expected flash and the expected request summary.
TEST_P(WriteJobEmbeddedImage, LandsAtTheFirstWritableSector) {
  const EmbeddedCase& c = GetParam();
  TrackerRig rig;
  const sim::TrackerConfig config = Tracker(c.serial, c.driver, c.processor_id);
  ASSERT_TRUE(rig.Add(config));
  const TJobDevice device = rig.Device(config);
  TDispatcher dispatcher;
  RecordingHost host;
  host.mode = RecordingHost::LoadMode::Embedded;
  const JobOutcome outcome = RunJob(dispatcher, host, rig.Channel(), device);
  ASSERT_EQ(outcome.result, kWriteSucceeded);

  std::optional<std::vector<uint8_t>> image = ReadEmbeddedImage();
  ASSERT_TRUE(image.has_value());
  TFirmwareVersion version;
  TFirmwareBlockList blocks;
  ASSERT_TRUE(ParseFirmwareImage(image->data(), image->size(), version, blocks).Ok());
  // Exactly one block is expected, so its data alone can be laid out at first_address.
  ASSERT_EQ(blocks.size(), 1u);
  const std::vector<uint8_t>& payload = blocks[0]->Data;

  std::vector<uint8_t> expected(rig.Host().Flash(c.serial).size(), 0xFF);
  // The block must fit inside the flash before it is copied into expected.
  ASSERT_LE(c.first_address + payload.size(), expected.size());
  std::copy(payload.begin(), payload.end(), expected.begin() + c.first_address);
  EXPECT_TRUE(rig.Host().Flash(c.serial) == expected) << "flash differs from the laid-out image";

  const sim::SimSectorMap map = rig.Host().SectorMap(c.serial);
  std::string summary;
  int skipped = 0;
  // Any writable sector whose bytes in the laid-out flash are all 0xFF is expected to be skipped;
  // every other one is erased once and written in 512-byte parts.
  for (int s = map.firstWritable; s <= map.lastWritable; ++s) {
    const sim::SimSector& sector = map.sectors[static_cast<size_t>(s)];
    const auto begin = expected.begin() + sector.address;
    if (std::all_of(begin, begin + sector.size, [](uint8_t b) { return b == 0xFF; })) {
      ++skipped;
      continue;
    }
    summary += "e" + std::to_string(s) + " w" + std::to_string(s);
    if (sector.size > 512) {
      summary += "x" + std::to_string(sector.size / 512);
    }
    summary += " ";
  }
  // At least one skipped sector, so this image also exercises the skip path.
  EXPECT_GT(skipped, 0);
  EXPECT_EQ(Summary(rig.Host().Requests(c.serial)), summary + "F");
  EXPECT_EQ(host.progress.back(), 100);
}

INSTANTIATE_TEST_SUITE_P(Embedded, WriteJobEmbeddedImage,
                         ::testing::Values(EmbeddedCase{"map30_maker", "67001",
                                                        sim::DriverKind::Maker, 0x26013F37, 0xA000},
                                           EmbeddedCase{"map256_ftdi", "67002",
                                                        sim::DriverKind::Ftdi, 0x400FE000, 0x4400}),
                         [](const auto& tc) { return std::string(tc.param.name); });

// ---------------------------------------------------------------------------------------------
// The log of a job, line by line.

TEST(WriteJobLog, EveryStepIsLoggedWithItsElapsedTime) {
  // On map64 from 0x4000, 0x2400 bytes put data in sector 4, the erased stretch in sector 5 and
  // 0x400 bytes in sector 6. Sector 6 is still erased and written in all eight parts.
  TrackerRig rig;
  const sim::TrackerConfig config = Tracker("52001", sim::DriverKind::Maker, 0x10040204);
  ASSERT_TRUE(rig.Add(config));
  const TJobDevice device = rig.Device(config);
  TDispatcher dispatcher;
  RecordingHost host;
  host.payload = Payload(0x2400);  // sectors 4 and 6 hold data, 5 is empty
  host.version = Version("ROZI", 116);
  const JobOutcome outcome = RunJob(dispatcher, host, rig.Channel(), device);
  ASSERT_EQ(outcome.result, kWriteSucceeded);

  // The range line carries no elapsed-time prefix; every other line does.
  std::vector<std::string> expected = {"Прошивается сектора с 4 по 6"};
  auto sector = [&](int s) {
    expected.push_back("(T) Перепрошивка сектора " + std::to_string(s) + ":");
    expected.push_back("(T) Стираем сектор " + std::to_string(s) + "...");
    expected.push_back("(T) Стирание сектора " + std::to_string(s) + ": OK");
    expected.push_back("(T) Запись сектора " + std::to_string(s) + ":");
    // Each 4096-byte sector is written in eight 512-byte parts, numbered from 0.
    for (int part = 0; part < 8; ++part) {
      expected.push_back("(T)\tЧасть " + std::to_string(part) + " из 8");
    }
    expected.push_back("(T) Сектор " + std::to_string(s) + " записан");
  };
  sector(4);
  expected.push_back("(T) Перепрошивка сектора 5:");
  expected.push_back("(T) Сектор 5 пустой. Пропускаем.");
  sector(6);
  // The whole log must match in order, so an extra or missing line fails.
  EXPECT_EQ(host.Texts(), expected);
  // 8 parts, 8 skipped at once, 8 parts: 24 steps of 1/24.
  const std::vector<int> progress = {4,  8,  12, 16, 20, 25, 29, 33, 66,
                                     70, 75, 79, 83, 87, 91, 95, 100};
  // Percent truncates: 1/24 gives 4, 7/24 gives 29, and after the skip 16/24 gives 66. The skip
  // records a single step, not eight.
  EXPECT_EQ(host.progress, progress);
}

// ---------------------------------------------------------------------------------------------
// Every reply variant: the result, the last reply code, the lines, and exactly which requests
// reached the tracker. The image fills sectors 4 and 5 of the 64-sector map; the tracker
// numbers its requests from 1: erase 4 is 1, its writes 2 to 9, erase 5 is 10, its writes 11
// to 18, the finish 19.

struct ReplyCase {
  const char* name;
  // Faults refer to requests numbered as above, with retries counted as requests of their own.
  sim::TrackerFaults faults;
  int32_t result;
  int32_t last_reply;
  // The whole expected request summary, finish included.
  const char* summary;
  std::vector<std::pair<int, std::string>> lines;  // must appear, with their kind
  // Texts that must not appear at all, whatever their kind.
  std::vector<std::string> absent;                 // must not appear
};

void PrintTo(const ReplyCase& c, std::ostream* os) {
  *os << c.name;
}

class WriteJobReplies : public ::testing::TestWithParam<ReplyCase> {};

// Sector 4 gets 0x1000 bytes of data and sector 5 gets 0x800 bytes of 0x11; the summary shows that
// the job still writes all eight parts of sector 5.
TEST_P(WriteJobReplies, EndWithTheirCodeAndSendNothingMore) {
  const ReplyCase& c = GetParam();
  TrackerRig rig;
  sim::TrackerConfig config = Tracker("53001", sim::DriverKind::Maker, 0x10040204);
  config.faults = c.faults;
  ASSERT_TRUE(rig.Add(config));
  const TJobDevice device = rig.Device(config);
  TDispatcher dispatcher;
  RecordingHost host;
  host.payload = Payload(0x1800);
  std::fill(host.payload.begin() + 0x1000, host.payload.end(), uint8_t{0x11});
  host.version = Version("ROZI", 116);
  const JobOutcome outcome = RunJob(dispatcher, host, rig.Channel(), device);

  EXPECT_EQ(outcome.result, c.result);
  EXPECT_EQ(outcome.last_reply, c.last_reply);
  EXPECT_EQ(Summary(rig.Host().Requests("53001")), c.summary);
  for (const auto& [kind, text] : c.lines) {
    EXPECT_TRUE(host.Has(kind, text)) << "missing (" << kind << ") " << text;
  }
  const std::vector<std::string> texts = host.Texts();
  for (const std::string& text : c.absent) {
    // Absent texts are compared without regard to kind.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), text), 0) << text;
  }
}

// Builds a fault set in one expression for use in the case list.
sim::TrackerFaults Faults(const std::function<void(sim::TrackerFaults&)>& set) {
  sim::TrackerFaults faults;
  set(faults);
  return faults;
}

// The failure line when no reply arrived: every figure in the parentheses is zero.
const char* const kWriteFailedLine = "(T) Ошибка при записи сектора 4 (0, 0, 0, 0, 0)";

// A locked device refuses the first erase with 138, and nothing is retried. A wrong sector echo to
// the first erase fails it with last reply 0. A wrong echo to request 3, the second write, fails
// the write with 128 kept from the first write. Duplicate replies to requests 3 and 9 are absorbed
// by the request that follows.
INSTANTIATE_TEST_SUITE_P(
    Faults, WriteJobReplies,
    ::testing::Values(ReplyCase{"ProtectedSectorIsLoggedAndThenWritten",
                                Faults([](auto& f) {
                                  // The protected erase and the protected write of sector 4 are
                                  // each logged as kind 1, yet the OK and written lines follow and
                                  // no request is repeated.
                                  f.protectErase = {4};
                                  f.protectWrite = {4};
                                }),
                                kWriteSucceeded,
                                128,
                                "e4 w4x8 e5 w5x8 F",
                                {{1, "(T) Сектор защищен от стирания"},
                                 {0, "(T) Стирание сектора 4: OK"},
                                 {1, "(T) Сектор защищен от записи"},
                                 {0, "(T) Сектор 4 записан"}},
                                {}},
                      ReplyCase{"LockedDeviceFailsTheFirstEraseAtOnce",
                                Faults([](auto& f) { f.locked = true; }),
                                kWriteEraseFailed,
                                138,
                                "e4 f",
                                {{1, "(T) Стирание сектора 4: Ошибка!"}},
                                {"(T) Сектор защищен от стирания", "(T) Запись сектора 4:"}},
                      ReplyCase{"WrongSectorEchoFailsWithoutRetry",
                                Faults([](auto& f) { f.wrongSectorAt = {1}; }),
                                kWriteEraseFailed,
                                0,
                                "e4 f",
                                {{1, "(T) Стирание сектора 4: Ошибка!"}},
                                {}},
                      ReplyCase{"WrongAddressEchoOfAWriteFailsWithoutRetry",
                                Faults([](auto& f) { f.wrongAddressAt = {3}; }),
                                kWriteWriteFailed,
                                128,
                                "e4 w4x2 f",
                                {{1, "(T) Ошибка при записи сектора 4 (14, 14, 128, 4, 17408)"}},
                                {"(T) Сектор 4 записан", "(T) Перепрошивка сектора 5:"}},
                      ReplyCase{"WrongSectorEchoOfAWriteFailsWithoutRetry",
                                Faults([](auto& f) { f.wrongSectorAt = {3}; }),
                                kWriteWriteFailed,
                                128,
                                "e4 w4x2 f",
                                {{1, "(T) Ошибка при записи сектора 4 (14, 14, 128, 5, 16896)"}},
                                {"(T) Сектор 4 записан"}},
                      ReplyCase{"LateCopyOfAWriteReplyIsSkippedByTheNextPart",
                                Faults([](auto& f) { f.duplicateAt = {3}; }),
                                kWriteSucceeded,
                                128,
                                "e4 w4x8 e5 w5x8 F",
                                {{0, "(T) Сектор 4 записан"}},
                                {}},
                      ReplyCase{"LateCopyOfASectorsLastReplyIsSkippedByTheNextErase",
                                Faults([](auto& f) { f.duplicateAt = {9}; }),
                                kWriteSucceeded,
                                128,
                                "e4 w4x8 e5 w5x8 F",
                                {{0, "(T) Стирание сектора 5: OK"}},
                                {}},
                      ReplyCase{"LateCopyOfAnEraseReplyEchoesLikeTheFirstPart",
                                Faults([](auto& f) {
                                  // Requests 1 and 10 are the two erases; each is answered twice,
                                  // and the job still sees a clean run.
                                  f.duplicateAt = {1, 10};
                                }),
                                kWriteSucceeded,
                                128,
                                "e4 w4x8 e5 w5x8 F",
                                {},
                                {}},
                      ReplyCase{"AddressEchoOfAnEraseIsNotChecked",
                                Faults([](auto& f) {
                                  // A wrong address in an erase reply goes unchecked, so both
                                  // erases succeed.
                                  f.wrongAddressAt = {1, 10};
                                }),
                                kWriteSucceeded,
                                128,
                                "e4 w4x8 e5 w5x8 F",
                                {},
                                {}},
                      ReplyCase{"ShortRepliesAreRetriedThreeTimes",
                                Faults([](auto& f) {
                                  // Requests 1 to 3 are the first erase and its two retries, each
                                  // answered with a reply cut to 13 bytes. After the third attempt
                                  // the erase fails with last reply 0.
                                  f.truncateAt = {{1, 13}, {2, 13}, {3, 13}};
                                }),
                                kWriteEraseFailed,
                                0,
                                "e4x3 f",
                                {{1, "(T) Стирание сектора 4: Ошибка!"}},
                                {}},
                      ReplyCase{"OneShortReplyIsMendedByTheRetry",
                                Faults([](auto& f) {
                                  // Request 2, the first write, gets a short reply and is sent
                                  // again, which is why sector 4 shows nine writes.
                                  f.truncateAt = {{2, 13}};
                                }),
                                kWriteSucceeded,
                                128,
                                "e4 w4x9 e5 w5x8 F",
                                {},
                                {}},
                      ReplyCase{"SilenceCostsThreeAttemptsThenZerosInTheFailureLine",
                                Faults([](auto& f) {
                                  // Requests 2 to 4 are the first write and its two retries, none
                                  // of them answered. The write fails with 128 kept from the erase
                                  // and the all-zero failure line.
                                  f.dropAt = {2, 3, 4};
                                }),
                                kWriteWriteFailed,
                                128,
                                "e4 w4x3 f",
                                {{1, kWriteFailedLine}},
                                {"(T) Сектор 4 записан"}},
                      ReplyCase{"RefusedEraseKeepsItsCode",
                                Faults([](auto& f) {
                                  // Request 10 is the erase of sector 5; it is refused with 133,
                                  // which becomes the last reply.
                                  f.refuseAt = {{10, 133}};
                                }),
                                kWriteEraseFailed,
                                133,
                                "e4 w4x8 e5 f",
                                {{1, "(T) Стирание сектора 5: Ошибка!"}},
                                {}},
                      ReplyCase{"RefusedWriteShowsTheReplyInTheFailureLine",
                                Faults([](auto& f) {
                                  // Request 5 is the fourth write of sector 4, at 0x4000 + 3 * 512
                                  // = 0x4600 (17920), refused with 134; the summary stops after
                                  // four writes.
                                  f.refuseAt = {{5, 134}};
                                }),
                                kWriteWriteFailed,
                                134,
                                "e4 w4x4 f",
                                {{1, "(T) Ошибка при записи сектора 4 (14, 14, 134, 4, 17920)"}},
                                {}},
                      ReplyCase{"LockedReplyToAWriteIsTheLastReply",
                                Faults([](auto& f) {
                                  // A 138 refusal of the first write ends the job at once, with
                                  // 138 as its last reply.
                                  f.refuseAt = {{2, 138}};
                                }),
                                kWriteWriteFailed,
                                138,
                                "e4 w4 f",
                                {},
                                {}}),
    [](const auto& tc) { return std::string(tc.param.name); });

// A retried request is answered once per copy on either path; the surplus must not end the job.
TEST(WriteJobLateReplies, CopiesAreSkippedOnBothDriverKinds) {
  // Requests 2, 9 and 12 are each answered twice, on a fresh rig for each driver kind. The surplus
  // replies must leave both the result and the request log unchanged.
  for (const sim::DriverKind kind : {sim::DriverKind::Maker, sim::DriverKind::Ftdi}) {
    // SCOPED_TRACE tags any failure with the driver kind of this iteration.
    SCOPED_TRACE(kind == sim::DriverKind::Ftdi ? "FTDI" : "maker's");
    TrackerRig rig;
    sim::TrackerConfig config = Tracker("53101", kind, 0x10040204);
    config.faults.duplicateAt = {2, 9, 12};
    ASSERT_TRUE(rig.Add(config));
    const TJobDevice device = rig.Device(config);
    TDispatcher dispatcher;
    RecordingHost host;
    host.payload = Payload(0x1800);
    host.version = Version("ROZI", 116);
    const JobOutcome outcome = RunJob(dispatcher, host, rig.Channel(), device);
    EXPECT_EQ(outcome.result, kWriteSucceeded);
    EXPECT_EQ(Summary(rig.Host().Requests("53101")), "e4 w4x8 e5 w5x8 F");
  }
}

// ---------------------------------------------------------------------------------------------
// A tracker that goes away, a job that is told to stop.

struct StopCase {
  const char* name;
  int vanish_after;          // 0: stays
  const char* stop_at_line;  // the job's terminate flag is set when this line is logged
  int32_t result;
  const char* summary_start;  // what the tracker saw before it went away
  bool finish_failed_seen;    // the failure finishing request reached the tracker
};

void PrintTo(const StopCase& c, std::ostream* os) {
  *os << c.name;
}

class WriteJobStops : public ::testing::TestWithParam<StopCase> {};

// The job pointer is taken in before_start. on_line runs on the job's thread right after each
// line, so the stop flag is set at a known point in the job.
TEST_P(WriteJobStops, EndWithoutClaimingSuccess) {
  const StopCase& c = GetParam();
  TrackerRig rig;
  sim::TrackerConfig config = Tracker("54001", sim::DriverKind::Maker, 0x10040204);
  config.faults.vanishAfter = c.vanish_after;
  ASSERT_TRUE(rig.Add(config));
  const TJobDevice device = rig.Device(config);
  TDispatcher dispatcher;
  RecordingHost host;
  host.payload = Payload(0x3000);
  // Filling sector 5 with 0x22 keeps Payload's erased stretch from emptying it, so sectors 4, 5
  // and 6 all hold data.
  std::fill(host.payload.begin() + 0x1000, host.payload.begin() + 0x2000, uint8_t{0x22});
  host.version = Version("ROZI", 116);
  TWriteThread* job = nullptr;
  host.on_line = [&](const LoggedLine&) {
    // Texts().back() is the line just recorded, with its time prefix normalised, so stop_at_line
    // is given in its "(T)" form.
    if (c.stop_at_line != nullptr && host.Texts().back() == c.stop_at_line) {
      job->Unplugged();  // as the session does when the scan no longer lists the device
    }
  };
  const JobOutcome outcome =
      RunJob(dispatcher, host, rig.Channel(), device, [&](TWriteThread& j) { job = &j; });

  EXPECT_EQ(outcome.result, c.result);
  const std::string summary = Summary(rig.Host().Requests("54001"));
  // rfind at position 0 checks that the summary starts with what the tracker saw before the stop.
  EXPECT_EQ(summary.rfind(c.summary_start, 0), 0u) << summary;
  // No stop may reach the success finish.
  EXPECT_EQ(summary.find('F'), std::string::npos) << summary;
  if (c.finish_failed_seen) {
    // A device that is still present receives exactly one failure finish, right after what it saw.
    EXPECT_EQ(summary, std::string(c.summary_start) + " f");
    EXPECT_EQ(rig.Host().Status("54001").finish, sim::FinishState::Failed);
  }
}

// vanish_after counts requests: at 9 the tracker disappears after the last write of sector 4, and
// at 5 after its fourth write.
INSTANTIATE_TEST_SUITE_P(
    Stops, WriteJobStops,
    ::testing::Values(
        // Gone after the last part of sector 4, and the scan noticed: stop before sector 5.
        StopCase{"VanishedBetweenSectors", 9, "(T) Сектор 4 записан", kWriteInterrupted, "e4 w4x8",
                 false},
        // Stopped between sectors while the device still answers: it is told the job failed.
        StopCase{"TerminatedBetweenSectors", 0, "(T) Сектор 4 записан", kWriteInterrupted,
                 "e4 w4x8", true},
        // Gone with nobody noticing: the next request fails.
        StopCase{"VanishedUnnoticedBeforeAnErase", 9, nullptr, kWriteEraseFailed, "e4 w4x8", false},
        StopCase{"VanishedInTheMiddleOfASector", 5, nullptr, kWriteWriteFailed, "e4 w4x4", false},
        // The flag set inside a sector lets the sector finish first.
        StopCase{"TerminatedInsideASectorFinishesIt", 0, "(T)\tЧасть 3 из 8", kWriteInterrupted,
                 "e4 w4x8", true}),
    [](const auto& tc) { return std::string(tc.param.name); });

// The FTDI tracker is unplugged before the job starts, so opening fails. The range line has
// already been logged, one kind-1 line is added, and no request is sent.
TEST(WriteJobStops, DeviceThatCannotBeOpenedEndsWithItsOwnCodeAndNothingSent) {
  TrackerRig rig;
  const sim::TrackerConfig config = Tracker("55001", sim::DriverKind::Ftdi, 0x10040204);
  ASSERT_TRUE(rig.Add(config));
  ASSERT_TRUE(rig.Host().Unplug("55001"));
  const TJobDevice device = rig.Device(config);
  TDispatcher dispatcher;
  RecordingHost host;
  host.payload = Payload(0x800);
  host.version = Version("ROZI", 116);
  const JobOutcome outcome = RunJob(dispatcher, host, rig.Channel(), device);
  EXPECT_EQ(outcome.result, kWriteOpenFailed);
  EXPECT_EQ(host.Texts(), (std::vector<std::string>{"Прошивается сектора с 4 по 4",
                                                    "Не удалось открыть устройство"}));
  EXPECT_EQ(host.lines.back().kind, 1);
  EXPECT_TRUE(rig.Host().Requests("55001").empty());
}

// ---------------------------------------------------------------------------------------------
// Jobs that end before the device is touched.

struct RefusalCase {
  const char* name;
  std::vector<uint8_t> payload;
  int32_t address;
  const char* image_family;
  uint16_t image_number;
  RecordingHost::LoadMode load;
  int32_t result;
  std::vector<std::pair<int, std::string>> lines;  // the whole log
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

class WriteJobRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(WriteJobRefusals, NeverOpenTheDevice) {
  const RefusalCase& c = GetParam();
  TrackerRig rig;
  // Firmware VTQL, boot loader 1.05: takes VTQL and ZOZI images of 9.00 and later.
  const sim::TrackerConfig config =
      Tracker("56001", sim::DriverKind::Maker, 0x26013F37, "BOOT-1.05", "VTQL-9.10");
  ASSERT_TRUE(rig.Add(config));
  const TJobDevice device = rig.Device(config);
  TDispatcher dispatcher;
  RecordingHost host;
  host.mode = c.load;
  host.payload = c.payload;
  host.address = c.address;
  host.version = Version(c.image_family, c.image_number);
  const JobOutcome outcome = RunJob(dispatcher, host, rig.Channel(), device);

  EXPECT_EQ(outcome.result, c.result);
  // No request was sent, so no reply code was recorded.
  EXPECT_EQ(outcome.last_reply, 0);
  std::vector<std::pair<int, std::string>> lines;
  // Pairs each line's kind with its normalised text, so the whole log is compared, kinds included.
  for (size_t i = 0; i < host.lines.size(); ++i) {
    lines.emplace_back(host.lines[i].kind, host.Texts()[i]);
  }
  EXPECT_EQ(lines, c.lines);
  // Neither a progress step nor a request: each refusal comes before the device is touched.
  EXPECT_TRUE(host.progress.empty());
  EXPECT_TRUE(rig.Host().Requests("56001").empty());
}

// LargerThanTheMap places 0x80000 - 0xA000 + 1 bytes at 0xA000, ending one byte past 0x80000.
// BlockWithAnAddressPastTheEnd places 0x200 bytes at 0x7FE01, also ending one byte past. Every
// refusal except the oversize load logs nothing.
INSTANTIATE_TEST_SUITE_P(
    BeforeTheDevice, WriteJobRefusals,
    ::testing::Values(RefusalCase{"Incompatible",
                                  Payload(0x800),
                                  -1,
                                  "VTQL",
                                  899,
                                  RecordingHost::LoadMode::Image,
                                  kWriteIncompatible,
                                  {}},
                      RefusalCase{"OnlyErasedBytes",
                                  std::vector<uint8_t>(0x3000, 0xFF),
                                  -1,
                                  "VTQL",
                                  900,
                                  RecordingHost::LoadMode::Image,
                                  kWriteNoData,
                                  {}},
                      // Both: incompatibility is what the job reports.
                      RefusalCase{"OnlyErasedBytesAndIncompatible",
                                  std::vector<uint8_t>(0x3000, 0xFF),
                                  -1,
                                  "ROZI",
                                  900,
                                  RecordingHost::LoadMode::Image,
                                  kWriteIncompatible,
                                  {}},
                      // The 30-sector map ends at 0x80000; the image starts at 0xA000.
                      RefusalCase{"LargerThanTheMap",
                                  Payload(0x80000 - 0xA000 + 1),
                                  -1,
                                  "VTQL",
                                  900,
                                  RecordingHost::LoadMode::Image,
                                  kWriteBlockOutside,
                                  {}},
                      RefusalCase{"BlockWithAnAddressPastTheEnd",
                                  Payload(0x200),
                                  0x80000 - 0x1FF,
                                  "VTQL",
                                  900,
                                  RecordingHost::LoadMode::Image,
                                  kWriteBlockOutside,
                                  {}},
                      RefusalCase{"LoadFailed",
                                  Payload(0x800),
                                  -1,
                                  "VTQL",
                                  900,
                                  RecordingHost::LoadMode::Fail,
                                  kWriteLoadFailed,
                                  {}},
                      RefusalCase{"OversizeBlockRaisedWhileLoading",
                                  {},
                                  -1,
                                  "VTQL",
                                  900,
                                  RecordingHost::LoadMode::Oversize,
                                  kWriteLoadFailed,
                                  {{1, "Слишком большой размер блока прошивки"}}}),
    [](const auto& tc) { return std::string(tc.param.name); });

// The block carries its own address, 0x6100, inside sector 6. The range still starts at sector 4,
// so total_parts is 24 for sectors 4 to 6, while only sector 6 is erased and written.
TEST(WriteJobImage, BlockWithItsOwnAddressLandsThere) {
  TrackerRig rig;
  const sim::TrackerConfig config = Tracker("57001", sim::DriverKind::Maker, 0x10040204);
  ASSERT_TRUE(rig.Add(config));
  const TJobDevice device = rig.Device(config);
  TDispatcher dispatcher;
  RecordingHost host;
  host.payload = Payload(0x400);
  host.address = 0x6100;  // inside sector 6; sectors 4 and 5 stay empty
  host.version = Version("ROZI", 116);
  const JobOutcome outcome = RunJob(dispatcher, host, rig.Channel(), device);
  EXPECT_EQ(outcome.result, kWriteSucceeded);
  EXPECT_EQ(outcome.total_parts, 24);
  EXPECT_EQ(Summary(rig.Host().Requests("57001")), "e6 w6x8 F");
  const std::vector<uint8_t> flash = rig.Host().Flash("57001");
  // The payload must sit exactly at its own address.
  EXPECT_TRUE(std::equal(host.payload.begin(), host.payload.end(), flash.begin() + 0x6100));
}

// ---------------------------------------------------------------------------------------------
// Shutdown while a job runs: the dispatcher refuses the job's next hand-over, and the job
// stops at once, even inside a sector, tells the device it failed and closes it.

TEST(WriteJobShutdown, RefusedHandOverStopsTheJobInsideTheSector) {
  TrackerRig rig;
  const sim::TrackerConfig config = Tracker("58001", sim::DriverKind::Ftdi, 0x26013F37);
  ASSERT_TRUE(rig.Add(config));
  const TJobDevice device = rig.Device(config);
  TDispatcher dispatcher;
  RecordingHost host;
  // This uses the FTDI path on map30, where the image starts at 0xA000.
  host.payload = Payload(0x8000);  // sectors 10 to 16, 11 empty
  host.version = Version("ROZI", 116);
  JobOutcome outcome;
  const std::unique_ptr<TWriteThread> job = MakeJob(dispatcher, host, rig.Channel(), device);
  StartJob(*job, outcome);
  // Waits for the first finished part, so the job is inside sector 10 when the dispatcher shuts
  // down.
  ASSERT_TRUE(dispatcher.PumpUntil([&] { return host.ProgressSteps() > 0; }, 60000));
  // So far the log holds one erase and some writes; subtracting the erase leaves the writes.
  const size_t writes_before = rig.Host().Requests("58001").size() - 1;  // one erase
  dispatcher.Shutdown();

  // The end handler has already run by the time Shutdown returns.
  ASSERT_TRUE(outcome.ended);
  EXPECT_EQ(outcome.result, kWriteInterrupted);
  const auto requests = rig.Host().Requests("58001");
  ASSERT_GE(requests.size(), 2u);
  // The last request is code 12, the failure finish.
  EXPECT_EQ(requests.back().code, 12);
  // At most the part whose line was already queued went out after the refusal.
  EXPECT_LE(requests.size() - 2, writes_before + 1);
  // The first request is still the erase of sector 10.
  EXPECT_EQ(Summary({requests.begin(), requests.begin() + 1}), "e10");
}

// A dispatcher shut down before the job starts refuses its first hand-over, which comes before
// loading, logging or opening the device.
TEST(WriteJobShutdown, JobThatMeetsARefusalBeforeLoadingTouchesNothing) {
  TrackerRig rig;
  const sim::TrackerConfig config = Tracker("58002", sim::DriverKind::Maker, 0x26013F37);
  ASSERT_TRUE(rig.Add(config));
  const TJobDevice device = rig.Device(config);
  TDispatcher dispatcher;
  dispatcher.Shutdown();  // no workers yet: from now on every synchronous call is refused
  RecordingHost host;
  host.payload = Payload(0x800);
  host.version = Version("ROZI", 116);
  const JobOutcome outcome = RunJob(dispatcher, host, rig.Channel(), device);
  EXPECT_EQ(outcome.result, kWriteInterrupted);
  // LoadImage was never called.
  EXPECT_EQ(host.loads, 0);
  EXPECT_TRUE(host.lines.empty());
  EXPECT_TRUE(rig.Host().Requests("58002").empty());
}

}  // namespace

// A front shows only the latest steps: while a notice is out and not yet taken, further changes
// queue no second one, and the one taken is the latest.
TEST(WriteJobProgress, ChangesNotifyOnceUntilTakenAndTheLatestIsTaken) {
  int notices = 0;
  // Notices are only counted here; nothing takes the steps until the test calls Take.
  TJobProgress progress([&] { ++notices; });
  TJobSteps steps;
  steps.TotalParts = 10;
  for (int done = 1; done <= 3; ++done) {
    steps.PartsDone = done;
    progress.Update(steps);
  }
  // Three updates before any Take produce a single notice.
  EXPECT_EQ(notices, 1);
  // Take returns the latest steps, 3 parts done.
  EXPECT_EQ(progress.Take().PartsDone, 3);
  steps.PartsDone = 4;
  progress.Update(steps);
  // After a Take, the next update notifies again.
  EXPECT_EQ(notices, 2);
  EXPECT_EQ(progress.Take().PartsDone, 4);
}
