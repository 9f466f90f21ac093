/*
 * Builds simulated trackers in their boot loader with a patterned flash, pulls the payload out of
 * the embedded firmware image once, and computes the flash a write should leave behind.
 * ExpectedFlash places the payload on a sector map and keeps the preload wherever no sector takes
 * payload bytes.
 */
#include "tracker_images.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "EmbeddedImage.h"
#include "FirmwareBlock.h"
#include "scan_rig.h"

namespace tracker_images {

using namespace updater;

sim::TrackerConfig BootTracker(const std::string& serial, sim::DriverKind driver,
                               uint32_t processor_id, const std::string& boot) {
  sim::TrackerConfig config = discovery_test::Tracker(serial, driver, sim::TrackerMode::BootLoader);
  config.processorId = processor_id;
  config.bootVersion = boot;
  config.firmwareVersion = "ROZI-1.15";
  const uint32_t size = sim::SectorMapFor(processor_id, config.bootVersion).FlashSize();
  config.preload.resize(size);
  for (uint32_t i = 0; i < size; ++i) {
    // The byte changes every 512 bytes: 0 to 511 hold 0x5A, 512 to 1023 hold 0x5B.
    config.preload[i] = static_cast<uint8_t>(0x5A ^ (i >> 9));
  }
  return config;
}

const std::vector<uint8_t>& EmbeddedPayload() {
  // A function-local static, so the image is parsed once on the first call; if that call throws,
  // the next call tries again.
  static const std::vector<uint8_t> payload = [] {
    std::optional<std::vector<uint8_t>> image = ReadEmbeddedImage();
    if (!image) {
      throw std::runtime_error("no embedded image");
    }
    TFirmwareVersion version;
    TFirmwareBlockList blocks;
    if (!ParseFirmwareImage(image->data(), image->size(), version, blocks).Ok() ||
        blocks.size() != 1) {
      throw std::runtime_error("the embedded image does not pass its check");
    }
    return blocks[0]->Data;
  }();
  return payload;
}

std::vector<uint8_t> ExpectedFlash(const sim::SimSectorMap& map,
                                   const std::vector<uint8_t>& preload,
                                   const std::vector<uint8_t>& payload) {
  // The payload laid out alone, with 0xFF everywhere else.
  std::vector<uint8_t> laid_out(map.FlashSize(), 0xFF);
  const uint32_t first = map.sectors.at(static_cast<size_t>(map.firstWritable)).address;
  if (first + payload.size() > laid_out.size()) {
    throw std::runtime_error("the image does not fit the map");
  }
  std::copy(payload.begin(), payload.end(), laid_out.begin() + first);
  const auto empty = [&](const sim::SimSector& sector) {
    return std::all_of(laid_out.begin() + sector.address,
                       laid_out.begin() + sector.address + sector.size,
                       [](uint8_t byte) { return byte == 0xFF; });
  };
  int last = map.lastWritable;
  // Trims trailing all-0xFF sectors: if the payload ends in sector 3 and sectors 4 onward stay
  // 0xFF, last becomes 3.
  while (last >= map.firstWritable && empty(map.sectors.at(static_cast<size_t>(last)))) {
    --last;
  }
  std::vector<uint8_t> expected = preload;
  // Pads a shorter preload with 0xFF and cuts a longer one to the flash size.
  expected.resize(laid_out.size(), 0xFF);
  for (int s = map.firstWritable; s <= last; ++s) {
    const sim::SimSector& sector = map.sectors.at(static_cast<size_t>(s));
    // An all-0xFF sector within the range keeps its preload bytes.
    if (!empty(sector)) {
      std::copy(laid_out.begin() + sector.address, laid_out.begin() + sector.address + sector.size,
                expected.begin() + sector.address);
    }
  }
  return expected;
}

}  // namespace tracker_images
