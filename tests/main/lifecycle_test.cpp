/*
 * Tests the main window's start-up, shutdown, worker dispatch, device-change timer, restore
 * request and the event loop's handling of exceptions. Each test builds a TMainForm with recording
 * dialogs and loader functions that return either no library table or an empty one. TStartRig
 * collects the names the window reports through OnStep, so a test can check the order of start-up
 * and shutdown steps. TKernelRoot points the system-root variable at a temporary folder that has
 * or lacks the FTDI module folder. Loaders and kernel root must be set before show(), which runs
 * the start-up once.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QTemporaryDir>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "MainForm.h"
#include "SystemRoot.h"
#include "Words.h"
#include "WorkerThread.h"
#include "form_controls.h"
#include "form_rig.h"
#include "log_lines.h"
#include "session_access.h"

using namespace updater;

namespace {

using Steps = std::vector<std::string>;

// A loader returning nullptr stands for a library that could not be loaded; the Some loaders
// return an empty default-made table, which counts as found.
std::unique_ptr<TFtdiLibrary> NoFtdi(const std::string&) {
  return nullptr;
}
std::unique_ptr<TQlLibrary> NoQl(const std::string&) {
  return nullptr;
}
std::unique_ptr<TFtdiLibrary> SomeFtdi(const std::string&) {
  return std::make_unique<TFtdiLibrary>();
}
std::unique_ptr<TQlLibrary> SomeQl(const std::string&) {
  return std::make_unique<TQlLibrary>();
}

struct TStartRig {
  // Members are declared dialogs, steps, form, so the form is built after, and destroyed before,
  // the dialogs and step list it writes to.
  explicit TStartRig(std::vector<std::string> args = {}) : form(std::make_unique<TMainForm>(args)) {
    form->SetDialogs(dialogs);
    // Each step the window reports is appended by name, which gives the order in which start-up
    // and shutdown ran.
    form->OnStep = [this](std::string_view step) { steps.emplace_back(step); };
  }
  test::TRecordingDialogs dialogs;
  Steps steps;
  std::unique_ptr<TMainForm> form;
};

// The texts of the three start-up boxes come from the program's own word list, so the tests follow
// any change to them.
const QString kFtdiBox = QString::fromStdString(words::FtdiMissing());
const QString kQlBox = QString::fromStdString(words::QlMissing());
const QString kNoDriverBox = QString::fromStdString(words::NoDriver());

// A folder standing for "/" whose kernel has the FTDI serial driver or not: the start-up boxes
// must not depend on the machine the tests run on.
class TKernelRoot {
 public:
  // The system-root variable points at the temporary folder; an ftdi_sio folder under sys/module
  // is what makes the kernel driver present.
  explicit TKernelRoot(bool ftdi_driver) {
    if (ftdi_driver) {
      QDir(dir_.path()).mkpath(QStringLiteral("sys/module/ftdi_sio"));
    }
    qputenv(kSystemRootVariable, dir_.path().toLocal8Bit());
  }
  // The variable is cleared on destruction, so only one TKernelRoot may be alive at a time; the
  // loop below builds each one inside its iteration.
  ~TKernelRoot() { qunsetenv(kSystemRootVariable); }

 private:
  QTemporaryDir dir_;
};

TEST(StartUpTest, NeitherLibraryNorKernelDriverGivesThreeBoxesThenClosesAndStillSavesSettings) {
  TKernelRoot root(/*ftdi_driver=*/false);
  TStartRig rig;
  rig.form->Session().SetLibraryLoaders({NoFtdi, NoQl});
  rig.form->show();
  // With no FTDI library, no QL library and no kernel driver, all three boxes show in this order,
  // and the window asks to close after the first load.
  EXPECT_EQ(rig.dialogs.Errors, (QStringList{kFtdiBox, kQlBox, kNoDriverBox}));
  EXPECT_EQ(rig.steps, (Steps{"LoadSettings", "btnFwLoadClick", "close"}));
  // The close takes effect through the event loop, so the test waits for the window to be hidden.
  EXPECT_TRUE(test::PumpUntil([&] { return !rig.form->isVisible(); }, 2000));

  // Destroying the form saves the settings even after the failed start, then shuts down and closes
  // devices, in that order.
  rig.form.reset();
  EXPECT_EQ(rig.steps, (Steps{"LoadSettings", "btnFwLoadClick", "close", "SaveSettings", "Shutdown",
                              "CloseDevices"}));
}

// The kernel's serial driver is an FTDI driver: with it the FTDI box stays away, and one line
// says which way FTDI trackers are reached.
TEST(StartUpTest, EachMissingDriverGivesItsBoxAndTheWindowStays) {
  // FtdiRoute's first argument is the library and the second the kernel driver, as the cases below
  // pair them.
  const std::string kernel_only = words::FtdiRoute(false, true);
  const std::string both = words::FtdiRoute(true, true);
  const std::string library_only = words::FtdiRoute(true, false);
  struct Case {
    TLibraryLoaders loaders;
    bool kernel_driver;
    QStringList boxes;
    std::string route_line;  // empty: none
  };
  // The FTDI box shows only when there is neither library nor kernel driver, and the QL box
  // whenever the QL library is missing; no case here closes the window.
  const std::vector<Case> cases = {
      {{NoFtdi, SomeQl}, false, {kFtdiBox}, ""},
      {{NoFtdi, SomeQl}, true, {}, kernel_only},
      {{NoFtdi, NoQl}, true, {kQlBox}, kernel_only},
      {{SomeFtdi, NoQl}, false, {kQlBox}, library_only},
      {{SomeFtdi, SomeQl}, false, {}, library_only},
      {{SomeFtdi, SomeQl}, true, {}, both},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kernel_driver);
    SCOPED_TRACE(c.boxes.join(QStringLiteral(" | ")).toStdString());
    TKernelRoot root(c.kernel_driver);
    TStartRig rig;
    rig.form->Session().SetLibraryLoaders(c.loaders);
    rig.form->show();
    // Lets queued start-up work run before the boxes are compared.
    test::Pump(20);
    EXPECT_EQ(rig.dialogs.Errors, c.boxes);
    EXPECT_TRUE(rig.form->isVisible());
    EXPECT_EQ(rig.form->Session().AppPath().back(), '/');
    const QString route = QString::fromStdString(c.route_line);
    // The view takes lines at its own pace; the image's line comes first, the route's after.
    test::PumpUntil(
        [&] {
          const QString text = FormUi(*rig.form).reLog->toPlainText();
          return text.contains(QString::fromUtf8("Загружена прошивка")) &&
                 (route.isEmpty() || text.contains(route));
        },
        5000);
    const QStringList lines = FormUi(*rig.form).reLog->toPlainText().split(u'\n');
    const auto routes = std::count_if(lines.begin(), lines.end(), [](const QString& line) {
      return line.contains(QStringLiteral("Приборы FTDI доступны"));
    });
    // With neither FTDI way there is no route line at all; otherwise there is exactly one, ending
    // in the expected text.
    if (c.route_line.empty()) {
      EXPECT_EQ(routes, 0);
    } else {
      EXPECT_EQ(routes, 1) << lines.join(u'\n').toStdString();
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                              [&](const QString& line) { return line.endsWith(route); }));
    }
    // A second show (a restore, say) runs no second start-up.
    rig.form->hide();
    rig.form->show();
    EXPECT_EQ(rig.dialogs.Errors, c.boxes);
    EXPECT_EQ(std::count(rig.steps.begin(), rig.steps.end(), "LoadSettings"), 1);
  }
}

TEST(StartUpTest, FileControlsShowOnlyInFileMode) {
  // The same edit text is set before show in both modes; file mode keeps it, while embedded mode
  // clears it and hides the file controls, and Label1 shows in both.
  for (const bool file_mode : {false, true}) {
    TStartRig rig(file_mode ? std::vector<std::string>{"/externfirmware"}
                            : std::vector<std::string>{});
    rig.form->Session().SetLibraryLoaders({SomeFtdi, SomeQl});
    FormUi(*rig.form).edFWFile->setEditText(QStringLiteral("/from/settings.eraw"));
    rig.form->show();
    test::Pump(20);
    EXPECT_EQ(FormUi(*rig.form).edFWFile->isVisible(), file_mode);
    EXPECT_EQ(FormUi(*rig.form).btnFwLoad->isVisible(), file_mode);
    EXPECT_EQ(FormUi(*rig.form).btnFwOpen->isVisible(), file_mode);
    EXPECT_TRUE(FormUi(*rig.form).Label1->isVisible());
    EXPECT_EQ(FormUi(*rig.form).edFWFile->currentText(),
              file_mode ? QStringLiteral("/from/settings.eraw") : QString());
  }
}

// Logs through the main thread until asked to stop.
class TChattyWorker : public TWorkerThread {
 public:
  TChattyWorker(TDispatcher& dispatcher, TMainForm& form)
      : TWorkerThread(dispatcher), form_(form) {}
  std::atomic<int> lines{0};

 protected:
  // Each pass runs one log line through Synchronize on the main thread and counts it after the
  // call returns.
  void Execute() override {
    while (!Terminated()) {
      // A false return ends Execute at once, without counting that line.
      if (!Synchronize([this] { test::AddLine(form_.Session().Log(), 0, 5, "working"); })) {
        return;
      }
      ++lines;
    }
  }

 private:
  TMainForm& form_;
};

TEST(ShutdownTest, StopsWorkersThenDropsRecordsInOrder) {
  TStartRig rig;
  // No scan may take these records away before the shutdown does.
  TSessionTestAccess::DeviceTimer(rig.form->Session()).stop();
  rig.form->Session().SetLibraryLoaders(
      {SomeFtdi, [](const std::string&) { return test::EmptyQl(); }});
  rig.form->show();
  std::vector<TDeviceKey> keys;
  for (const char* serial : {"11", "22", "33"}) {
    // ListBootTracker adds a record for each serial; keys keeps them in the order added, so
    // "dropped 0" means the one for 11.
    keys.push_back(ListBootTracker(rig.form->Session(), serial));
  }
  // Connected after the window: its panel is gone by the time this runs.
  TMainForm* form = rig.form.get();
  QObject::connect(
      &form->Session(), &TUpdaterSession::DeviceRemoved, [&rig, &keys, form](TDeviceKey key) {
        const auto at = std::find(keys.begin(), keys.end(), key) - keys.begin();
        rig.steps.push_back("dropped " + std::to_string(at) +
                            (form->Panel(key) == nullptr ? ", panel gone" : ", panel kept"));
      });
  TChattyWorker worker(TSessionTestAccess::Dispatcher(rig.form->Session()), *rig.form);
  bool end_notice_ran = false;
  // The end notice joins the worker and sets the flag; the test later checks that it ran during
  // the form's destruction.
  ASSERT_TRUE(worker.Start([&] {
    worker.Join();
    end_notice_ran = true;
  }));
  // Waits until the worker is in its loop and its lines are running on the main thread.
  ASSERT_TRUE(test::PumpUntil([&] { return worker.lines.load() >= 3; }, 5000));

  rig.steps.clear();
  // Destruction must stop the worker first, then save, shut down, close devices and drop the
  // records in the order they were added, each after its panel is gone.
  rig.form.reset();
  EXPECT_TRUE(end_notice_ran);
  EXPECT_EQ(rig.steps, (Steps{"SaveSettings", "Shutdown", "CloseDevices", "dropped 0, panel gone",
                              "dropped 1, panel gone", "dropped 2, panel gone"}));
}

TEST(DispatcherTest, WorkerCallsRunOnTheMainThreadFromTheEventLoop) {
  TStartRig rig;
  const auto main_thread = std::this_thread::get_id();
  TDispatcher& dispatcher = TSessionTestAccess::Dispatcher(rig.form->Session());
  TChattyWorker worker(dispatcher, *rig.form);
  bool ended_on_main = false;
  // The end notice records whether it ran on the thread the test started on.
  ASSERT_TRUE(worker.Start([&] {
    worker.Join();
    ended_on_main = std::this_thread::get_id() == main_thread;
  }));
  ASSERT_TRUE(test::PumpUntil([&] { return worker.lines.load() >= 2; }, 5000));
  // Terminate ends the worker's loop; the test then waits for the dispatcher to count no live
  // workers.
  worker.Terminate();
  ASSERT_TRUE(test::PumpUntil([&] { return dispatcher.LiveWorkers() == 0; }, 5000));
  EXPECT_TRUE(ended_on_main);
  rig.form->ShowFrameNow();
  // The first worker line reached the view with device 5's prefix.
  EXPECT_TRUE(
      FormUi(*rig.form).reLog->toPlainText().startsWith(QStringLiteral("Прибор       5\tworking")));
}

TEST(DeviceChangeTest, BurstOfNotificationsGivesOneTick) {
  TStartRig rig;
  int ticks = 0;
  // Counts every tick of the device timer, which fires once and then stops: after the first tick
  // it is no longer active.
  QObject::connect(&TSessionTestAccess::DeviceTimer(rig.form->Session()), &QTimer::timeout,
                   [&] { ++ticks; });
  // The tick that follows construction.
  ASSERT_TRUE(test::PumpUntil([&] { return ticks == 1; }, 5000));
  EXPECT_FALSE(TSessionTestAccess::DeviceTimer(rig.form->Session()).isActive());

  // Ten notifications 50 ms apart. On a machine so busy that a pause outgrew the timer's
  // 100 ms, the burst did not happen as meant; try it again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    ticks = 0;
    bool clean = true;
    QElapsedTimer gap;
    for (int i = 0; i < 10; ++i) {
      if (i > 0) {
        test::Pump(50);
        // 90 ms leaves a margin under the timer's interval; a longer gap marks the burst as
        // spoiled.
        clean = clean && gap.elapsed() < 90;
      }
      // Each notification restarts the timer, so only the pause after the last one lets it fire.
      rig.form->Session().DeviceChange();
      gap.start();
    }
    // Long enough for the single tick that follows the burst to fire.
    test::Pump(400);
    if (clean) {
      EXPECT_EQ(ticks, 1);
      return;
    }
  }
  GTEST_SKIP() << "the machine was too busy to deliver a burst faster than the timer";
}

TEST(RestoreRequestTest, RestoresOnlyAMinimisedWindow) {
  TStartRig rig;
  rig.form->Session().SetLibraryLoaders({SomeFtdi, SomeQl});
  rig.form->setGeometry(50, 60, 700, 500);
  rig.form->show();
  test::Pump(20);
  // The geometry after showing, which a restore of a normal window must keep.
  const QRect placed = rig.form->geometry();

  // On a window that is not minimised, the request changes nothing.
  rig.form->RestoreRequest();
  test::Pump(20);
  EXPECT_EQ(rig.form->geometry(), placed);
  EXPECT_FALSE(rig.form->isMinimized());

  rig.form->setWindowState(Qt::WindowMinimized);
  test::Pump(20);
  ASSERT_TRUE(rig.form->isMinimized());
  rig.form->RestoreRequest();
  test::Pump(20);
  EXPECT_FALSE(rig.form->isMinimized());
  EXPECT_TRUE(rig.form->isVisible());
}

TEST(EventLoopTest, ExceptionInAHandlerIsShownAndTheLoopGoesOn) {
  // While this variable is set, boxes go to standard error, so the captured text holds what would
  // have been shown.
  qputenv("UPDATER_DIALOGS_TO_STDERR", "1");
  QObject context;
  bool later_ran = false;
  testing::internal::CaptureStderr();
  // The first queued call throws; the second, queued after it, must still run.
  QMetaObject::invokeMethod(
      &context, [] { throw std::runtime_error("сбой чтения"); }, Qt::QueuedConnection);
  QMetaObject::invokeMethod(
      &context, [&] { later_ran = true; }, Qt::QueuedConnection);
  test::PumpUntil([&] { return later_ran; }, 2000);
  const std::string err = testing::internal::GetCapturedStderr();
  qunsetenv("UPDATER_DIALOGS_TO_STDERR");
  EXPECT_TRUE(later_ran);
  // The captured text must carry the exception's message.
  EXPECT_NE(err.find("Veltorium Firmware Loader: сбой чтения"), std::string::npos) << err;
}

}  // namespace
