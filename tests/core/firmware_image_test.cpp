/*
 * Builds firmware images byte by byte, feeds them to ParseFirmwareImage and checks the verdict,
 * the logged lines, the version record and the appended block. MakeImage lays out an image with a
 * little-endian length word, a checksum word, a version length, an optional date field and a
 * payload. Seal restores the checksum after a case edits a field, and With applies such an edit to
 * a copy. Check wraps the parser with a fresh record and list and turns its result into the lines
 * the program would log. Failing images must leave an existing record and list unchanged, and a
 * good one appends one block.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FirmwareBlock.h"
#include "Words.h"

using namespace updater;

namespace {

using Bytes = std::vector<uint8_t>;

// The expected log lines for size, checksum, header and date failures, compared as exact strings
// with what words::ImageErrorLine and words::BadBuildDate return.
constexpr const char* kSizeError = "Не верный размер файла прошивки";
constexpr const char* kChecksumError = "Ошибка контрольной суммы файла прошивки";
constexpr const char* kHeaderError = "Не верный заголовок файла прошивки";
constexpr const char* kDateError = "Ошибка декодирования времени компиляции прошивки";

// The 21-byte image without a build date, exactly as a device file holds it.
const Bytes kSmallImage = {0x15, 0x00, 0x00, 0x00, 0x5F, 0x0F, 0x09, 0x00, 0x56, 0x54, 0x53,
                           0x54, 0x2D, 0x31, 0x2E, 0x31, 0x36, 0x01, 0x02, 0x03, 0x04};

// The 38-byte header of a 128 KiB image with a build date, exactly as stored.
const Bytes kDatedHeader = {0x26, 0x00, 0x02, 0x80, 0x38, 0x8D, 0x09, 0x00, 0x56, 0x54,
                            0x53, 0x54, 0x2D, 0x31, 0x2E, 0x31, 0x36, 0x13, 0x00, 0x30,
                            0x37, 0x2E, 0x31, 0x31, 0x2E, 0x32, 0x30, 0x31, 0x33, 0x20,
                            0x31, 0x36, 0x3A, 0x32, 0x35, 0x3A, 0x31, 0x39};

// Stores the low 16 bits of value little-endian at offsets at and at + 1; higher bits are dropped,
// so 0xFFFF writes FF FF and 0x10000 would write 00 00.
void Put16(Bytes& image, size_t at, size_t value) {
  image[at] = static_cast<uint8_t>(value);
  image[at + 1] = static_cast<uint8_t>(value >> 8);
}

// Clears the checksum word at offsets 4–5 before summing, so an old checksum never feeds the new
// one, then stores Checksum16 over the whole image. The length is cut to 16 bits, so an image of
// 131072 + 38 bytes gets the sum of its first 38 bytes only, and one of exactly 65536 bytes gets
// 0.
void Seal(Bytes& image) {
  Put16(image, 4, 0);
  Put16(image, 4, Checksum16(image.data(), static_cast<uint16_t>(image.size())));
}

// An image laid out as the loader expects it, length word and checksum included.
Bytes MakeImage(std::string_view version, std::optional<std::string_view> date, size_t payload) {
  // Bytes 0–3 take the length word, 4–5 the checksum and 6–7 the version length; the first two are
  // filled last, once the final size is known.
  Bytes image(8);
  Put16(image, 6, version.size());
  image.insert(image.end(), version.begin(), version.end());
  if (date) {
    // The date field is a 2-byte length followed by the text; after a 9-character version its
    // length sits at offset 17, which the date-text-past-the-end case rewrites.
    image.resize(image.size() + 2);
    Put16(image, image.size() - 2, date->size());
    image.insert(image.end(), date->begin(), date->end());
  }
  // Payload byte i is i * 13 + 1 cut to 8 bits, so neighbouring bytes differ and a block taken one
  // byte off would not match the image's tail.
  for (size_t i = 0; i < payload; ++i) {
    image.push_back(static_cast<uint8_t>(i * 13 + 1));
  }
  // The total size with bit 31 set when a date is present: "ROZI-1.16" with a 19-character date
  // and no payload gives 8 + 9 + 2 + 19 = 38, stored as 38 | 0x80000000.
  const uint32_t word = static_cast<uint32_t>(image.size()) | (date ? 0x80000000u : 0);
  for (size_t i = 0; i < 4; ++i) {
    image[i] = static_cast<uint8_t>(word >> (8 * i));
  }
  // Sealed last, so the checksum covers the final length word and every other byte.
  Seal(image);
  return image;
}

// Takes the image by value, so a case can edit a shared constant such as kSmallImage inline while
// the constant itself stays as stored.
Bytes With(Bytes image, const std::function<void(Bytes&)>& change) {
  change(image);
  return image;
}

// What one parse leaves behind: the verdict, the lines logged for it, the record filled and the
// blocks appended.
struct Outcome {
  bool ok = false;
  std::vector<std::string> lines;
  TFirmwareVersion version;
  TFirmwareBlockList blocks;
};

// The check, with the lines the program logs for its result (all of them errors).
Outcome Check(Bytes image) {
  Outcome out;
  // A fresh record and list on every call, so no case sees what an earlier one parsed.
  const TImageCheck check = ParseFirmwareImage(image.data(), image.size(), out.version, out.blocks);
  // A bad build date is logged before any error line, and it can come with ok still true, as the
  // date cases expect.
  if (check.BadBuildDate) {
    out.lines.push_back(words::BadBuildDate());
  }
  // An empty line means the error has nothing to log; the unreadable-version case is refused with
  // no line at all.
  if (const std::string line = words::ImageErrorLine(check.Error); !line.empty()) {
    out.lines.push_back(line);
  }
  out.ok = check.Ok();
  return out;
}

}  // namespace

// Cases follow the check order of size, then checksum, then header fields, version and date, so
// each edit is caught by the first check it breaks; edits made without Seal therefore surface as
// checksum errors even when they touch the length word or a flag.
TEST(FirmwareImage, ChecksRunInOrderAndLogTheirLines) {
  const std::string dated = "07.11.2013 16:25:19";
  const struct {
    const char* name;
    Bytes image;
    bool ok;
    std::vector<std::string> lines;
    const char* version;  // VersionText after the check
    const char* date;     // BuildDateText after the check
    int32_t block;        // size of the one block appended; -1: none
  } cases[] = {
      {"stored 21-byte image", kSmallImage, true, {}, "VTST-1.16", "неизвестна", 4},
      {"one byte more",
       With(kSmallImage, [](Bytes& b) { b.push_back(0); }),
       false,
       {kSizeError},
       "?????",
       "неизвестна",
       -1},
      {"one byte less",
       With(kSmallImage, [](Bytes& b) { b.pop_back(); }),
       false,
       {kSizeError},
       "?????",
       "неизвестна",
       -1},
      {"build-date flag on an image without date",
       With(kSmallImage, [](Bytes& b) { b[3] = 0x80; }),
       false,
       {kChecksumError},
       "?????",
       "неизвестна",
       -1},
      {"payload byte changed",
       With(kSmallImage, [](Bytes& b) { b[20] ^= 1; }),
       false,
       {kChecksumError},
       "?????",
       "неизвестна",
       -1},
      {"checksum changed",
       With(kSmallImage, [](Bytes& b) { b[5] ^= 0x80; }),
       false,
       {kChecksumError},
       "?????",
       "неизвестна",
       -1},
      {"header only",
       MakeImage("ROZI-1.16", dated, 0),
       true,
       {},
       "ROZI-1.16",
       "07-11-2013 16:25:19",
       0},
      {"unreadable version text",
       MakeImage("ROZI", std::nullopt, 4),
       false,
       {},
       "?????",
       "неизвестна",
       -1},
      {"version text ends at a zero byte",
       MakeImage(std::string_view("ROZI-2.5\0x", 10), std::nullopt, 4),
       true,
       {},
       "ROZI-2.5",
       "неизвестна",
       4},
      {"date of a day that does not exist",
       MakeImage("ROZI-1.16", "31.02.2013 10:00:00", 4),
       true,
       {kDateError},
       "ROZI-1.16",
       "неизвестна",
       4},
      {"date with five numbers",
       MakeImage("ROZI-1.16", "07.11.2013 16:25", 4),
       true,
       {kDateError},
       "ROZI-1.16",
       "неизвестна",
       4},
      {"empty date text",
       MakeImage("ROZI-1.16", "", 4),
       true,
       {kDateError},
       "ROZI-1.16",
       "неизвестна",
       4},
      {"leap day",
       MakeImage("ROZI-1.16", "29.02.2012 23:59:59", 4),
       true,
       {},
       "ROZI-1.16",
       "29-02-2012 23:59:59",
       4},
      {"version length past the end",
       With(MakeImage("ROZI-1.16", std::nullopt, 0), [](Bytes& b) { Put16(b, 6, 10), Seal(b); }),
       false,
       {kHeaderError},
       "?????",
       "неизвестна",
       -1},
      {"version length of 65535",
       With(MakeImage("ROZI-1.16", std::nullopt, 4),
            [](Bytes& b) { Put16(b, 6, 0xFFFF), Seal(b); }),
       false,
       {kHeaderError},
       "?????",
       "неизвестна",
       -1},
      {"date length field past the end",
       With(MakeImage("ROZI-1.16", std::nullopt, 1), [](Bytes& b) { b[3] = 0x80, Seal(b); }),
       false,
       {kHeaderError},
       "?????",
       "неизвестна",
       -1},
      {"date text past the end",
       With(MakeImage("ROZI-1.16", dated, 0), [](Bytes& b) { Put16(b, 17, 20), Seal(b); }),
       false,
       {kHeaderError},
       "?????",
       "неизвестна",
       -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome out = Check(c.image);
    EXPECT_EQ(out.ok, c.ok);
    EXPECT_EQ(out.lines, c.lines);
    EXPECT_EQ(out.version.VersionText(), c.version);
    EXPECT_EQ(words::BuildDateText(out.version), c.date);
    // In these cases every accepted image appends exactly one block and every refused one none,
    // including a header-only image, whose block is empty.
    ASSERT_EQ(out.blocks.size(), c.block < 0 ? 0u : 1u);
    if (c.block >= 0) {
      const TFirmwareBlock& block = *out.blocks.front();
      // A block cut from an image carries address -1, unlike blocks made with an explicit address.
      EXPECT_EQ(block.Address, -1);
      EXPECT_EQ(block.Size, c.block);
      // The payload is the image's last Size bytes, so the expected data is copied from the tail.
      const Bytes tail(c.image.end() - c.block, c.image.end());
      EXPECT_EQ(block.Data, tail);
    }
  }
}

// Sizes 0 to 7 cannot hold the 8-byte fixed header; each is refused with the size line alone and
// appends nothing.
TEST(FirmwareImage, ImagesShorterThanTheirFixedHeaderAreRefused) {
  for (size_t size = 0; size < 8; ++size) {
    // The length word, where it fits, agrees with the size: only the size can refuse it.
    Bytes image(size, 0);
    // An empty image has no byte to write; sizes 1 to 3 get only part of the length word.
    if (size >= 1) {
      image[0] = static_cast<uint8_t>(size);
    }
    const Outcome out = Check(image);
    EXPECT_FALSE(out.ok) << size;
    EXPECT_EQ(out.lines, std::vector<std::string>{kSizeError}) << size;
    EXPECT_TRUE(out.blocks.empty());
  }
}

TEST(FirmwareImage, OnlyTheFirstLengthModulo65536BytesAreSummed) {
  // 131072 + 38 bytes: the sum covers the 38 header bytes, so the payload does not matter.
  Bytes image = kDatedHeader;
  // 131110 is 2 * 65536 + 38; cut to 16 bits that is 38, so only the header bytes are summed.
  image.resize(131110, 0x5A);
  // Two different fills give the same verdict, showing the payload lies outside the sum.
  for (const uint8_t fill : {uint8_t{0x5A}, uint8_t{0xFF}}) {
    std::fill(image.begin() + 38, image.end(), fill);
    const Outcome out = Check(image);
    EXPECT_TRUE(out.ok);
    EXPECT_TRUE(out.lines.empty());
    EXPECT_EQ(out.version.Family, "VTST");
    // "1.16" is kept as 1 * 100 + 16.
    EXPECT_EQ(out.version.Number, 116);
    EXPECT_EQ(words::BuildDateText(out.version), "07-11-2013 16:25:19");
    ASSERT_EQ(out.blocks.size(), 1u);
    // The block is everything after the 38-byte header.
    EXPECT_EQ(out.blocks.front()->Size, 131072);
    EXPECT_EQ(out.blocks.front()->Data.back(), fill);
  }

  // A length that is a multiple of 65536 sums no bytes: only a stored 0 passes.
  Bytes whole = MakeImage("ROZI-1.16", std::nullopt, 65536 - 17);
  ASSERT_EQ(whole.size(), 65536u);
  Put16(whole, 4, 0);
  EXPECT_TRUE(Check(whole).ok);
  Put16(whole, 4, 1);
  const Outcome refused = Check(whole);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.lines, std::vector<std::string>{kChecksumError});
}

TEST(FirmwareImage, FailedChecksLeaveTheRecordAndTheListAlone) {
  TFirmwareVersion version;
  // Parse gives Number 301, later shown as "3.1rc" because the minor part is printed unpadded.
  ASSERT_TRUE(version.Parse("ZOZI-3.01 rc"));
  version.BuildDate = 100;
  TFirmwareBlockList blocks;
  const uint8_t old[] = {9, 9};
  blocks.push_back(std::make_unique<TFirmwareBlock>(*TFirmwareBlock::Make(old, 2, 0x4000)));

  // One image per failing stage: a byte short (size), a flipped payload bit (checksum), and a
  // version length of 14 that runs past the 21 bytes, resealed so it reaches the header check.
  for (Bytes image : {With(kSmallImage, [](Bytes& b) { b.pop_back(); }),
                      With(kSmallImage, [](Bytes& b) { b[20] ^= 1; }),
                      With(kSmallImage, [](Bytes& b) { Put16(b, 6, 14), Seal(b); })}) {
    EXPECT_FALSE(ParseFirmwareImage(image.data(), image.size(), version, blocks).Ok());
    EXPECT_EQ(version.VersionText(), "ZOZI-3.1rc");
    EXPECT_EQ(version.BuildDate, 100);
    EXPECT_EQ(blocks.size(), 1u);
  }

  // A good image appends its block behind the ones already held.
  Bytes image = kSmallImage;
  EXPECT_TRUE(ParseFirmwareImage(image.data(), image.size(), version, blocks).Ok());
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0]->Address, 0x4000);
  EXPECT_EQ(blocks[1]->Data, (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(version.VersionText(), "VTST-1.16");
  // The image has no date field, so BuildDate drops to 0 instead of keeping 100.
  EXPECT_EQ(version.BuildDate, 0);

  // FreeBlocks releases the held blocks and leaves the list empty.
  FreeBlocks(blocks);
  EXPECT_TRUE(blocks.empty());
}

TEST(FirmwareImage, PayloadAboveTwoMebibytesIsRefusedAfterTheVersionIsRead) {
  // 8 + 9 + kMaxFirmwareBlockSize bytes, the largest payload accepted.
  const Bytes largest = MakeImage("ROZI-1.16", std::nullopt, kMaxFirmwareBlockSize);
  const Outcome fits = Check(largest);
  EXPECT_TRUE(fits.ok);
  ASSERT_EQ(fits.blocks.size(), 1u);
  EXPECT_EQ(fits.blocks.front()->Size, 2097152);

  // One byte over, with a date: the version and date are read and kept before the block size
  // refuses the image, and no block is appended.
  const Outcome over =
      Check(MakeImage("ROZI-1.17", "07.11.2013 16:25:19", kMaxFirmwareBlockSize + 1));
  EXPECT_FALSE(over.ok);
  EXPECT_EQ(over.lines, std::vector<std::string>{"Слишком большой размер блока прошивки"});
  EXPECT_EQ(over.version.VersionText(), "ROZI-1.17");
  EXPECT_EQ(words::BuildDateText(over.version), "07-11-2013 16:25:19");
  EXPECT_TRUE(over.blocks.empty());
  // The whole image stays within kMaxFirmwareImageSize, so it is the block limit, not the image
  // limit, that refuses it.
  EXPECT_LE(MakeImage("ROZI-1.17", "07.11.2013 16:25:19", kMaxFirmwareBlockSize + 1).size(),
            kMaxFirmwareImageSize);
}

TEST(FirmwareBlock, CopiesItsDataAndRefusesOversizeAndNegativeSizes) {
  Bytes source = {1, 2, 3};
  const std::optional<TFirmwareBlock> block = TFirmwareBlock::Make(source.data(), 3, 0xA000);
  ASSERT_TRUE(block);
  // Changing the source after Make leaves the block's data as it was, so Make copies the bytes.
  source[0] = 7;
  EXPECT_EQ(block->Data, (Bytes{1, 2, 3}));
  EXPECT_EQ(block->Size, 3);
  EXPECT_EQ(block->Address, 0xA000);

  // A null pointer with size 0 is accepted and gives an empty block.
  const std::optional<TFirmwareBlock> empty = TFirmwareBlock::Make(nullptr, 0, -1);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->Data.empty());

  // The size is judged before the data is touched.
  EXPECT_FALSE(TFirmwareBlock::Make(source.data(), -1, -1));
  // source holds 3 bytes, so reading kMaxFirmwareBlockSize + 1 of them would run past it.
  EXPECT_FALSE(TFirmwareBlock::Make(source.data(), kMaxFirmwareBlockSize + 1, -1));
}
