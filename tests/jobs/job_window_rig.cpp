/*
 * Wraps the real main window for the job tests. The loaders it installs swap each driver library's
 * open and close functions for counting ones that update one shared atomic counter. Window owns
 * the form and records each added device's serial from DeviceAdded, so tests can look up keys and
 * panels by serial. Eventually pumps the event loop while a test polls the window's state.
 */
#include "job_window_rig.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QThread>
#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>

#include "EmbeddedImage.h"
#include "FirmwareBlock.h"
#include "form_controls.h"
#include "scan_rig.h"

namespace jobtest {

using namespace updater;

namespace {

// Goes up only on a successful open that returned a non-zero handle and down on every close of a
// non-null handle, so it reads 0 once each open has been matched by a close.
std::atomic<int> open_devices{0};

// The real functions behind the counting ones; set once per loaded library (the same each
// time, as a loaded library stays loaded).
std::atomic<TQlLibrary::OpenDeviceFn*> real_ql_open{nullptr};
std::atomic<TQlLibrary::CloseDeviceFn*> real_ql_close{nullptr};
std::atomic<TFtdiLibrary::OpenExFn*> real_ft_open{nullptr};
std::atomic<TFtdiLibrary::HandleFn*> real_ft_close{nullptr};

// A failed open or a zero handle leaves the count unchanged.
uint32_t CountedQlOpen(uint16_t list_code, const char* serial, uint32_t* handle) {
  const uint32_t status = real_ql_open.load()(list_code, serial, handle);
  if (status == 0 && handle != nullptr && *handle != 0) {
    ++open_devices;
  }
  return status;
}

// The count drops before the real close runs, whatever that close returns.
uint32_t CountedQlClose(uint32_t* handle) {
  if (handle != nullptr && *handle != 0) {
    --open_devices;
  }
  return real_ql_close.load()(handle);
}

FT_STATUS CountedFtOpen(void* arg, DWORD flags, FT_HANDLE* handle) {
  const FT_STATUS status = real_ft_open.load()(arg, flags, handle);
  if (status == FT_OK && handle != nullptr && *handle != nullptr) {
    ++open_devices;
  }
  return status;
}

FT_STATUS CountedFtClose(FT_HANDLE handle) {
  if (handle != nullptr) {
    --open_devices;
  }
  return real_ft_close.load()(handle);
}

}  // namespace

bool Eventually(const std::function<bool()>& pred, int timeout_ms) {
  QElapsedTimer timer;
  timer.start();
  while (!pred()) {
    if (timer.elapsed() > timeout_ms) {
      return false;
    }
    // Each round serves events for up to 20 ms and then sleeps 2 ms, so pred is checked at most
    // about every 22 ms.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

int OpenDevices() {
  return open_devices.load();
}

TLibraryLoaders CountingLoaders() {
  TLibraryLoaders loaders;
  loaders.Ftdi = [](const std::string&) {
    auto library = LoadFtdiLibrary(discovery_test::BinDir() + "d2xx-sim/");
    if (library) {
      real_ft_open = library->FT_OpenEx;
      real_ft_close = library->FT_Close;
      library->FT_OpenEx = CountedFtOpen;
      library->FT_Close = CountedFtClose;
    }
    return library;
  };
  loaders.Ql = [](const std::string&) {
    auto library = LoadQLLibrary(discovery_test::BinDir());
    if (library) {
      real_ql_open = library->QL_OpenDevice;
      real_ql_close = library->QL_CloseDevice;
      library->QL_OpenDevice = CountedQlOpen;
      library->QL_CloseDevice = CountedQlClose;
    }
    return library;
  };
  return loaders;
}

Window::Window(bool auto_write, std::vector<std::string> args, std::function<void()> while_box_open,
               bool vendor_library)
    : form_(std::make_unique<TMainForm>(std::move(args))) {
  dialogs.while_open = std::move(while_box_open);
  form_->SetDialogs(dialogs);
  TLibraryLoaders loaders = CountingLoaders();
  // A loader that returns a null library makes the session behave as if the vendor library were
  // absent.
  if (!vendor_library) {
    loaders.Ftdi = [](const std::string&) { return std::unique_ptr<TFtdiLibrary>(); };
  }
  form_->Session().SetLibraryLoaders(std::move(loaders));
  QObject::connect(&form_->Session(), &TUpdaterSession::DeviceAdded,
                   [this](const TDeviceView& device) {
                     // A serial that does not parse is stored as -1, so Key never matches it for a
                     // real serial.
                     serials_[device.Key] = SerialNumber(device.Id.Serial).value_or(-1);
                   });
  form_->show();
  // Before the first scan: whatever the settings file said, the test decides.
  FormUi(*form_).cbAutoWrite->setChecked(auto_write);
}

Window::~Window() {
  Close();
}

void Window::Close() {
  if (!form_) {
    return;
  }
  // The settings go beside the test binary: leave automatic flashing off for the next window.
  FormUi(*form_).cbAutoWrite->setChecked(false);
  // Destroying the form runs its shutdown. form_ is then null, so a later Close, including the
  // destructor's, returns at once.
  form_.reset();
}

// Keeps the last match in DeviceKeys order. Keys left in serials_ but no longer listed are never
// returned.
TDeviceKey Window::Key(int32_t serial) const {
  TDeviceKey found = 0;
  for (const TDeviceKey key : form_->Session().DeviceKeys()) {
    const auto known = serials_.find(key);
    if (known != serials_.end() && known->second == serial) {
      found = key;
    }
  }
  return found;
}

TFWLoaderDevGroup* Window::Panel(int32_t serial) const {
  const TDeviceKey key = Key(serial);
  return key == 0 ? nullptr : form_->Panel(key);
}

bool Window::Idle() const {
  return !form_->Session().ScanRunning() && !form_->Session().RescanPending();
}

bool Window::Settled(size_t devices) const {
  return form_->Session().DeviceCount() == devices && Idle() && form_->Session().RunningJobs() == 0;
}

QStringList Window::LogLines() const {
  form_->ShowFrameNow();
  return FormUi(*form_).reLog->toPlainText().split(QLatin1Char('\n'));
}

QColor Window::LastLineColour() const {
  form_->ShowFrameNow();
  return FormUi(*form_)
      .reLog->document()
      ->lastBlock()
      .begin()
      .fragment()
      .charFormat()
      .foreground()
      .color();
}

}  // namespace jobtest
