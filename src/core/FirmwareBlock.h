#pragma once
// A firmware image's payload as the write job takes it, and the check that turns an image's
// bytes into a version record and a block. The check returns what it found as a value: every
// failure an image can show is expected input, never an exception.
//
// Threads: pure functions; a block list belongs to whoever holds it, and a write job holds its
// own.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "FirmwareVersion.h"

namespace updater {

// The largest payload a block may hold (2 MiB).
inline constexpr uint32_t kMaxFirmwareBlockSize = 2 * 1024 * 1024;
// The largest image that can pass every check: the fixed header fields, the longest version
// and date texts their 16-bit lengths allow, and the largest payload. A loader never needs to
// read more of a file than this.
inline constexpr size_t kMaxFirmwareImageSize =
    4 + 2 + 2 + 0xFFFF + 2 + 0xFFFF + size_t{kMaxFirmwareBlockSize};

class TFirmwareBlock {
 public:
  // A block holding a copy of size bytes of data, or nothing when size, read as an unsigned
  // number (so a negative size too), exceeds kMaxFirmwareBlockSize.
  static std::optional<TFirmwareBlock> Make(const uint8_t* data, int32_t size, int32_t address);

  int32_t Address;  // offset in the device's image area; negative: at the first written sector
  int32_t Size;     // bytes in Data
  std::vector<uint8_t> Data;

 private:
  TFirmwareBlock(const uint8_t* data, int32_t size, int32_t address);
};

// Whoever holds a list owns its blocks.
using TFirmwareBlockList = std::vector<std::unique_ptr<TFirmwareBlock>>;

// Destroys the blocks from the first to the last and leaves the list empty.
void FreeBlocks(TFirmwareBlockList& blocks);

// Why an image could not be taken. The file loader adds its own (a missing or unreadable
// file); the check below gives the rest.
enum class TImageError : uint8_t {
  None,
  NotFound,     // no such file (or a folder)
  Unreadable,   // cannot be opened, held by another opener, or read short
  NoResource,   // the embedded image is missing or empty
  WrongSize,    // the length word is not the image's length
  BadChecksum,  // the checksum does not match
  BadHeader,    // a length inside the header runs past the image
  BadVersion,   // the version text is not a version
  TooLarge,     // the payload exceeds kMaxFirmwareBlockSize
};

struct TImageCheck {
  TImageError Error = TImageError::None;
  // The build-date text was no real date: the image still loads, with BuildDate 0.
  bool BadBuildDate = false;

  bool Ok() const { return Error == TImageError::None; }
};

// Checks an image held in memory, in this order: its length word against length, its
// checksum, its header lengths, its version text, its build date; then appends its payload to
// blocks as one block with address -1. A failure of the length, the checksum or the header
// leaves version and blocks untouched; an unreadable version text may already have replaced
// Family; an oversize payload is refused after version has been filled. Never reads beyond
// length bytes. The checksum field of image is set to zero.
TImageCheck ParseFirmwareImage(uint8_t* image, size_t length, TFirmwareVersion& version,
                               TFirmwareBlockList& blocks);

}  // namespace updater
