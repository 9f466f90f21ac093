#pragma once
// What a tracker told about itself when it was identified: which side runs (its firmware or
// its boot loader), the versions it reported, its processor, and whether it took the command
// to start its boot loader and now waits to be plugged in again.
//
// Plain values; any thread.

#include <cstdint>

#include "FirmwareVersion.h"

namespace updater {

enum class TDeviceMode : uint8_t { Firmware, BootLoader };

// What is going on with a listed device, as its panel's status line tells it.
enum class TDeviceState : uint8_t {
  Connected,  // listed; nothing asked of it yet
  AskReplug,  // it took the boot-loader start: the user must plug it in again
  Flashing,   // a job runs on it
  Finished,   // its last job has ended (the outcome says how)
};

struct TDeviceFacts {
  TDeviceMode Mode = TDeviceMode::Firmware;
  TFirmwareVersion Firmware;    // the firmware version the tracker reported
  TFirmwareVersion BootLoader;  // read only in boot-loader mode
  uint32_t ProcessorId = 0;     // 0 until the boot loader told it
  bool BootStarted = false;     // the firmware accepted the boot-loader start

  bool InBootLoader() const { return Mode == TDeviceMode::BootLoader; }
  // Sent into its boot loader and not yet back: the user must plug it in again.
  bool WaitsReplug() const { return Mode == TDeviceMode::Firmware && BootStarted; }
};

}  // namespace updater
