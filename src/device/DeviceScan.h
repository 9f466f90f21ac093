#pragma once
// The scan: one pass on a thread of its own that lists the trackers of both driver libraries,
// matches them against the devices its owner already knows, identifies the new ones and ends
// with its result as a value.
//
// The scan never touches its owner's records: it starts from a snapshot of them (TKnownDevice)
// and hands back what it found. The matching is handed over as soon as it is made
// (OnListed), so that a job on a tracker that has gone stops at its next sector without
// waiting for the new trackers' identification; the rest comes with TakeResult() after the
// owner has joined the scan.
//
// Threads: everything here but the constructor and TakeResult() runs on the scan's thread.
// Log entries go to the sink, OnListed to its callback, both on this thread; neither may wait
// for the main thread.
//
// Ownership: the owner creates, starts, joins and frees the scan; the libraries, the notices
// and the dispatcher outlive it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DeviceChannel.h"
#include "DeviceFacts.h"
#include "DeviceId.h"
#include "DriverLibraries.h"
#include "LogEntry.h"
#include "ScanNotices.h"
#include "WorkerThread.h"

namespace updater {

// A device the owner lists when the scan starts.
struct TKnownDevice {
  TDeviceId Id;
  bool WaitsReplug = false;  // sent into its boot loader and not yet back
};

// A device this cycle found new: where it is and what identification learnt of it.
struct TFoundDevice {
  TDeviceAddress Address;
  TDeviceFacts Facts;
  bool Failed = false;  // it would not open or answer: set aside until a later scan

  const TDeviceId& Id() const { return Address.Id; }
};

// The cycle's listing matched against the known devices.
struct TScanListing {
  std::vector<TDeviceId> Gone;     // known but not listed: gone (a job on it stops)
  std::vector<TDeviceId> Present;  // known and listed again: a mark of an earlier pass goes
  // Known as waiting for a re-plug, listed, and answering in its boot loader: it was gone and
  // back between two listings, so the old record goes and the device is identified afresh.
  std::vector<TDeviceId> Returned;
};

// Result codes of a cycle.
inline constexpr int32_t kScanOpenFailed = 7;
inline constexpr int32_t kScanNoAnswer = 8;

struct TScanResult {
  // 0, or the first failure of the cycle: kScanOpenFailed or kScanNoAnswer. The trackers that
  // failed are marked Failed; the others of the cycle are whole.
  int32_t ErrorCode = 0;
  int32_t LastReply = 0;  // no reply code is kept by a scan; travels in the cycle's error line
  int32_t ScanTime = 0;   // ms
  std::vector<TFoundDevice> NewDevices;  // in the order found
  TScanCulprit Culprit;                  // the first tracker that would not open or answer
  // Lines the owner writes after the cycle's own error line (trackers the user may not open).
  std::vector<TLogEntry> Notices;
  bool Stopped = false;  // asked to stop before its end
};

// What one scan needs from its owner. Either library table may be null (that library lists no
// devices); the channel opens devices of every route and outlives the scan.
struct TScanContext {
  const TFtdiLibrary* Ftdi = nullptr;
  const TQlLibrary* Ql = nullptr;
  const TDeviceChannel* Channel = nullptr;
  // The by-id folder where FTDI trackers behind the kernel's driver appear (empty: none are
  // looked for), and where the system's facts about them are read.
  std::string ByIdDir;
  TSystemRoot Root;
  std::vector<TKnownDevice> Known;
  TLogSink Sink;        // called on the scan thread; must not wait for the main thread
  TChannelClock Clock;  // the listing's own pauses
  // What earlier scans have told about unusable devices; null: every scan tells it again.
  TScanNotices* Notices = nullptr;
  // The matching, once made; called on the scan thread, must not wait. May be empty.
  std::function<void(TScanListing)> OnListed;
};

// An FTDI device that another driver holds, as the scan tells about it.
struct THeldDevice {
  std::string Key;   // the same device from one scan to the next
  std::string Name;  // how the log names it
};

class TDeviceScan : public TWorkerThread {
 public:
  TDeviceScan(TDispatcher& dispatcher, TScanContext context);
  ~TDeviceScan() override;

  // After Join(): what the cycle found. Once.
  TScanResult TakeResult() { return std::move(result_); }

 protected:
  void Execute() override;

 private:
  // One cycle: listing, matching, identification.
  void Scan();
  void ListFtdiDevices();
  void ListKernelFtdiDevices();
  void ListQlDevices();
  void Listed(TDeviceAddress address);
  void MatchKnownDevices();
  bool CheckReturned(const TDeviceId& id);
  void TellHeldDevices(const std::vector<THeldDevice>& held);
  void ForgetUnlistedDevices();
  void NoteOpenResult(const TFoundDevice& dev, const TOpenFailure& why);
  void IdentifyNewDevices();

  // Opens, queries and closes one new device; true when it opened and answered.
  bool IdentifyDevice(TFoundDevice& dev);
  bool QueryBootLoader(TOpenDevice& device, TDeviceFacts& facts);
  bool QueryBootInfo(TOpenDevice& device, TDeviceFacts& facts);
  bool QueryFirmwareVersion(TOpenDevice& device, TDeviceFacts& facts);
  bool StartBootLoader(TOpenDevice& device, TDeviceFacts& facts);
  bool SendFrame(TOpenDevice& device, uint16_t code);
  bool SendText(TOpenDevice& device, const char* command);

  // Hands one line to the event log. False once shutdown has begun: the scan then winds down.
  bool Log(int kind, const std::optional<TDeviceId>& device, std::string text);
  void LogException(const char* what);

  TScanContext context_;
  const TDeviceChannel& channel_;
  uint32_t start_tick_ = 0;
  // FTDI trackers the kernel's tty route lists, looked up before the vendor's library lists
  // (the devices that library sees held by the kernel's driver are these).
  std::vector<TDeviceAddress> kernel_ttys_;
  TScanResult result_;
  // Whether this cycle read each library's whole list. A list that failed (the library's
  // error, or the machine out of descriptors) says nothing about its devices: the known ones
  // stay as they were instead of counting as gone.
  bool ftdi_listed_ = false;
  bool ql_listed_ = false;
};

}  // namespace updater
