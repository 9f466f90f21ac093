#include "DeviceScan.h"

#include <algorithm>
#include <exception>
#include <set>
#include <utility>

#include "Words.h"

namespace updater {

TDeviceScan::TDeviceScan(TDispatcher& dispatcher, TScanContext context)
    : TWorkerThread(dispatcher), context_(std::move(context)), channel_(*context_.Channel) {}

TDeviceScan::~TDeviceScan() {
  Join();
}

void TDeviceScan::Execute() {
  result_ = TScanResult{};
  start_tick_ = context_.Clock.Tick();
  Scan();
  result_.Stopped = Terminated();
}

void TDeviceScan::Scan() {
  // Each step catches its own exceptions, so a failing library or device costs only the rest
  // of that step and the cycle goes on with what it has.
  ftdi_listed_ = false;
  ql_listed_ = false;
  try {
    ListKernelFtdiDevices();
    ListFtdiDevices();
    for (TDeviceAddress& address : kernel_ttys_) {
      Listed(std::move(address));  // after the vendor's library: a tracker is listed once
    }
    kernel_ttys_.clear();
    ListQlDevices();
  } catch (const std::exception& e) {
    LogException(e.what());
  } catch (...) {
    LogException("");
  }
  ForgetUnlistedDevices();
  if (!Terminated()) {
    MatchKnownDevices();
  }
  if (!Terminated()) {
    IdentifyNewDevices();
  }
  result_.ScanTime = static_cast<int32_t>(context_.Clock.Tick() - start_tick_);
}

// A tracker is listed once: should two routes of one library name it, the first stands.
void TDeviceScan::Listed(TDeviceAddress address) {
  const bool known = std::any_of(result_.NewDevices.begin(), result_.NewDevices.end(),
                                 [&](const TFoundDevice& dev) { return dev.Id() == address.Id; });
  if (!known) {
    result_.NewDevices.push_back(TFoundDevice{std::move(address), {}});
  }
}

void TDeviceScan::MatchKnownDevices() {
  TScanListing listing;
  std::vector<TDeviceId> waiting;  // sent into their boot loader and listed again
  try {
    for (const TKnownDevice& known : context_.Known) {
      if (!(known.Id.Kind == TDriverKind::Ftdi ? ftdi_listed_ : ql_listed_)) {
        continue;
      }
      const auto found =
          std::find_if(result_.NewDevices.begin(), result_.NewDevices.end(),
                       [&](const TFoundDevice& dev) { return dev.Id() == known.Id; });
      if (found == result_.NewDevices.end()) {
        listing.Gone.push_back(known.Id);
        continue;
      }
      // Listed again: a mark left by an earlier pass (a spoiled cycle, or an unplug while it
      // was being written) would otherwise drop a connected device.
      listing.Present.push_back(known.Id);
      if (known.WaitsReplug) {
        waiting.push_back(known.Id);
      } else {
        result_.NewDevices.erase(found);
      }
    }
  } catch (const std::exception& e) {
    LogException(e.what());
  } catch (...) {
    LogException("");
  }
  for (const TDeviceId& id : waiting) {
    if (!Terminated() && CheckReturned(id)) {
      listing.Returned.push_back(id);
    } else {
      std::erase_if(result_.NewDevices, [&](const TFoundDevice& dev) { return dev.Id() == id; });
    }
  }
  if (context_.OnListed) {
    context_.OnListed(std::move(listing));
  }
}

// A tracker sent into its boot loader can be gone and back between two listings (its re-plug
// is quicker than a busy cycle); listed by serial alone it would look unchanged and wait for
// a re-plug forever. A boot-loader query tells: answered, the old record goes and the tracker
// is identified afresh; not answered (still on its way), the record stays. The query is the
// one every new tracker gets first, which a running firmware ignores, so a tracker that has
// not switched yet is never sent the start command twice.
bool TDeviceScan::CheckReturned(const TDeviceId& id) {
  const auto found = std::find_if(result_.NewDevices.begin(), result_.NewDevices.end(),
                                  [&](const TFoundDevice& dev) { return dev.Id() == id; });
  if (found == result_.NewDevices.end()) {
    return false;
  }
  TOpened opened = channel_.Open(found->Address);
  if (!opened.Device) {
    return false;
  }
  TDeviceFacts probe;
  return QueryBootLoader(*opened.Device, probe);
}

namespace {

// Keys of TScanNotices for trackers whose tty the user may not open.
constexpr std::string_view kAccessNotice = "access:";

std::string AccessKey(const TFoundDevice& dev) {
  return std::string(kAccessNotice) + words::DriverKey(dev.Id().Kind) + " " +
         std::to_string(dev.Address.ListCode) + " " + dev.Id().Serial;
}

}  // namespace

// A tracker that has been unplugged is told about again when it comes back; the listing,
// taken before the known devices leave it, holds every device present.
void TDeviceScan::ForgetUnlistedDevices() {
  if (context_.Notices == nullptr) {
    return;
  }
  std::set<std::string> listed;
  for (const TFoundDevice& dev : result_.NewDevices) {
    listed.insert(AccessKey(dev));
  }
  context_.Notices->KeepOnly(kAccessNotice, listed);
}

// The cycle's own error line tells that a device would not open, not why; when its tty is
// there but not the user's to open, or another program holds it, say so once, with the tty. Any
// other outcome (opened, or failed otherwise) lets go of what was told.
void TDeviceScan::NoteOpenResult(const TFoundDevice& dev, const TOpenFailure& why) {
  const std::string key = AccessKey(dev);
  if (!why.PermissionDenied() && !why.Held()) {
    if (context_.Notices != nullptr) {
      context_.Notices->Forget(key);
    }
    return;
  }
  // One key for both: a tracker that turns from held to denied is told about again only once
  // it has opened (or gone) in between.
  if (context_.Notices != nullptr && !context_.Notices->First(key)) {
    return;
  }
  result_.Notices.push_back(
      MakeLogEntry(kLogError, dev.Id(),
                   why.Held() ? words::HeldByAnotherProgram(why.Path) : words::NoAccess(why.Path)));
}

void TDeviceScan::IdentifyNewDevices() {
  try {
    for (TFoundDevice& dev : result_.NewDevices) {
      if (Terminated()) {
        return;
      }
      IdentifyDevice(dev);
    }
  } catch (const std::exception& e) {
    LogException(e.what());
  } catch (...) {
    LogException("");
  }
}

void TDeviceScan::LogException(const char* what) {
  try {
    Log(kLogError, std::nullopt, words::ScanException(what));
  } catch (...) {
    // The line could not even be made; the cycle goes on regardless.
  }
}

bool TDeviceScan::Log(int kind, const std::optional<TDeviceId>& device, std::string text) {
  if (!context_.Sink) {
    return true;
  }
  if (!HandOverLine(context_.Sink, MakeLogEntry(kind, device, std::move(text)))) {
    Terminate();  // shutdown has begun; nothing more of this cycle will be shown
    return false;
  }
  return true;
}

}  // namespace updater
