// Identification of one new device (scan thread): which side runs, its versions and
// processor, and the switch of a running firmware into its boot loader.

#include <cstring>
#include <string_view>

#include "BootFrame.h"
#include "DeviceScan.h"
#include "QueryReply.h"
#include "Words.h"

namespace updater {

namespace {

// Read time-outs: boot-loader frames get 100 ms, the processor query 500 ms, the boot-start answer
// 1000 ms, and a running firmware's version text 2000 ms per try.
constexpr uint32_t kQueryTimeoutMs = 100;
constexpr uint32_t kProcessorTimeoutMs = 500;
constexpr uint32_t kVersionTimeoutMs = 2000;
constexpr uint32_t kStartTimeoutMs = 1000;
constexpr int kVersionAttempts = 4;

constexpr const char* kReadVersionCommand = "FL_READ_VERSION$";
constexpr const char* kStartBootCommand = "START_BOOT_LOADER";

}  // namespace

bool TDeviceScan::SendFrame(TOpenDevice& device, uint16_t code) {
  // The request names no sector, so one builder serves every query code.
  const auto frame = BuildBootRequest(code, kBootNoSector, 0);
  return device.Write(frame.data(), static_cast<uint32_t>(frame.size()));
}

// Text commands go out as their letters only: no terminator, no line end.
bool TDeviceScan::SendText(TOpenDevice& device, const char* command) {
  return device.Write(reinterpret_cast<const uint8_t*>(command),
                      static_cast<uint32_t>(std::strlen(command)));
}

// The boot-loader query goes first; the version text is sent only when that query goes unanswered.
// A device that answered either is then asked for its boot information or switched into its boot
// loader, and neither outcome marks it failed.
bool TDeviceScan::IdentifyDevice(TFoundDevice& dev) {
  TOpened opened = channel_.Open(dev.Address);
  // Called before the failure check, so a successful open also forgets an earlier access notice
  // for this tracker.
  NoteOpenResult(dev, opened.Failure);
  // The cycle keeps its first failure's code; each tracker's own failure sets only it aside,
  // so that one tracker that will not open or answer holds the others back by no more than
  // its own time-outs.
  const auto fail = [&](int32_t code) {
    dev.Failed = true;
    if (result_.ErrorCode == 0) {
      result_.ErrorCode = code;
    }
    if (!result_.Culprit.Found) {
      result_.Culprit = TScanCulprit{true, dev.Id(), opened.Failure.Path};
    }
  };
  if (!opened.Device) {
    fail(kScanOpenFailed);
    return false;
  }
  TOpenDevice& device = *opened.Device;
  // The channel hands this out only on its first open of that tty, so the line appears once per
  // channel.
  if (const std::optional<TLatencyNotice>& notice = device.LatencyNotice()) {
    Log(kLogNormal, dev.Id(), words::LatencyRefused(notice->Path, notice->Why));
  }
  TDeviceFacts& facts = dev.Facts;
  if (QueryBootLoader(device, facts)) {
    facts.Mode = TDeviceMode::BootLoader;
  } else if (!QueryFirmwareVersion(device, facts)) {
    fail(kScanNoAnswer);
  }
  if (!dev.Failed) {
    if (facts.InBootLoader()) {
      QueryBootInfo(device, facts);
    } else {
      StartBootLoader(device, facts);
    }
  }
  // Closed explicitly on this path; the early return above has nothing open.
  device.Close();
  return !dev.Failed;
}

// A failed write, no reply within 100 ms and a reply that AcceptedPayload rejects all count as not
// in the boot loader; only an accepted payload fills facts.Firmware.
bool TDeviceScan::QueryBootLoader(TOpenDevice& device, TDeviceFacts& facts) {
  if (!SendFrame(device, kBootQueryFirmware)) {
    return false;
  }
  TFrameReply reply;
  reply.SetReceived(device.Read(reply.Bytes.data(), kQueryTimeoutMs, reply.kCapacity));
  const auto payload = AcceptedPayload(reply);
  if (!payload) {
    return false;
  }
  facts.Firmware.Parse(PayloadText(*payload));
  return true;
}

// The result tells only whether the boot-loader version was read. The processor query is sent
// whatever the version query's outcome, and its failure never changes the result.
bool TDeviceScan::QueryBootInfo(TOpenDevice& device, TDeviceFacts& facts) {
  bool version_read = false;
  if (SendFrame(device, kBootQueryBootVersion)) {
    TFrameReply reply;
    reply.SetReceived(device.Read(reply.Bytes.data(), kQueryTimeoutMs, reply.kCapacity));
    if (const auto payload = AcceptedPayload(reply)) {
      facts.BootLoader.Parse(PayloadText(*payload));
      version_read = true;
    }
  }
  if (!SendFrame(device, kBootQueryProcessor)) {
    return version_read;
  }
  TFrameReply reply;
  reply.SetReceived(device.Read(reply.Bytes.data(), kProcessorTimeoutMs, reply.kCapacity));
  // A reply shorter than the frame header counts as no answer and is logged; a full header with a
  // rejected payload leaves ProcessorId as it was, without a line.
  if (reply.Received < kBootHeaderSize) {
    Log(kLogError, std::nullopt, words::NoProcessorAnswer());
    return version_read;
  }
  if (const auto payload = AcceptedPayload(reply)) {
    facts.ProcessorId = PayloadWord(*payload);
  }
  return version_read;
}

bool TDeviceScan::QueryFirmwareVersion(TOpenDevice& device, TDeviceFacts& facts) {
  // At most four tries of up to 2000 ms each, so a silent device holds the scan for about 8 s of
  // reads unless it is stopped.
  for (int attempt = 0; attempt < kVersionAttempts && !Terminated(); ++attempt) {
    SendText(device, kReadVersionCommand);  // a failed write still gets its read
    TVersionReply reply;
    reply.SetReceived(device.Read(reply.Bytes.data(), kVersionTimeoutMs, reply.kCapacity));
    if (TakeFirmwareVersion(reply, facts.Firmware)) {
      return true;
    }
  }
  return false;
}

bool TDeviceScan::StartBootLoader(TOpenDevice& device, TDeviceFacts& facts) {
  if (facts.InBootLoader()) {
    return true;
  }
  const TDeviceId& id = device.Address().Id;
  // Each outcome logs its own line naming the device; only a Started answer yields true.
  const bool started = [&] {
    Log(kLogNormal, id, words::SendingBootStart());
    if (!SendText(device, kStartBootCommand)) {
      Log(kLogError, id, words::DriverWriteError());
      return false;
    }
    TStartReplyBuffer reply;
    reply.SetReceived(device.Read(reply.Bytes.data(), kStartTimeoutMs, reply.kCapacity));
    switch (ClassifyStartReply(reply.Reply())) {
      case TStartAnswer::None:
        Log(kLogError, id, words::NoBootStartAnswer());
        return false;
      case TStartAnswer::Started:
        Log(kLogNormal, id, words::BootStartDone());
        return true;
      case TStartAnswer::StartError:
        Log(kLogError, id, words::BootStartError());
        return false;
      // Falls out of the switch to the line below, which logs the reply text itself.
      case TStartAnswer::Unknown:
        break;
    }
    Log(kLogError, id, words::UnknownReply(ReplyText(reply.Reply())));
    return false;
  }();
  facts.BootStarted = started;
  return started;
}

}  // namespace updater
