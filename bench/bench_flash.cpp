// Flashes the embedded image into 1, 2, 4 and 8 virtual trackers at once through the real
// program path: the updater session finds them and automatic flashing starts one job per
// tracker; it is driven directly (as a headless program does) and through the main window
// (offscreen), whose log view and panels then show every line and step. For each count it
// prints the wall time from the first job's start to the last job's end, the floor the
// protocol itself sets for the same requests, and the longest job's own duration (measured on
// its thread, from its start to its end) with its ratio to the floor and to one tracker.
// With --busy N, N processes spin on the processors meanwhile. With --silent one more tracker
// is plugged with each tray that answers none of the scan's questions: "last erase ms" then
// shows how long it held the others back. Beside the times it prints the
// program's processor time per request: the whole process's, less the virtual trackers' own
// threads (which run in this process), and of it the paced writer's (the thread that writes
// every job's parts after the first).
//
// Paths: maker (the maker's library), ftdi (the vendor's library), tty (an FTDI tracker behind
// the kernel's serial driver, the program lowering the chip's latency timer to 1 ms) and tty16
// (the same with the program's setting off: the chip's 16 ms default).
//
// The floor, per request a job sent (counted from the trackers' own request logs): 1 ms
// between the 64-byte parts of the request, and on the FTDI path one 1 ms look for the reply's
// first byte. A whole reply already queued at the first look needs neither that pause nor the
// settle, so an FTDI job can come in a little under this floor. Trackers answer at once; jobs
// of different trackers overlap, so the floor of a run is that of its longest job.
//
// With --records every run is made twice, without flash records and with them against a
// throwaway local server (scripts/pg-cluster.sh), --repeat times in turn; "shown ms" is then
// from the first job's start to the last job's end shown (its record committed to the outbox
// first), and the medians of both are compared at the end.
//
// Usage: bench_flash [maker|ftdi|tty|tty16 ...] [session|window ...] [--trackers N ...]
//                    [--busy N] [--silent] [--records [--repeat N]]
//   (maker and ftdi, both fronts, 1, 8, 32 and 64 trackers by default; QT_QPA_PLATFORM defaults
//   to offscreen; --repeat 7 with --records)
// Targets: the maker's library within 1.05 of the floor for one tracker, the FTDI kind within
// 1.10, tty within 1.10; 32 trackers within 1.10 of one, 64 within 1.20; at most 60 us of the
// program's processor time per request at 64; with the machine busy, every job still succeeds;
// with records on, a job shown within 1 % of the time it takes without them.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DevPanelGroup.h"
#include "Dialogs.h"
#include "MainForm.h"
#include "TrackerHost.h"
#include "UpdaterSession.h"
#include "Words.h"
#include "busy_processes.h"
#include "form_controls.h"
#include "pg_cluster.h"

void test::PgClusterFailure(const std::string& what) {
  std::fprintf(stderr, "bench_flash: %s\n", what.c_str());
  std::exit(1);
}

namespace {

using namespace updater;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kPartSize = 64;
// Boot-loader queries of the scan's identification; everything else a tracker receives here
// comes from its job.
constexpr uint16_t kQueryCodes[] = {4, 5, 10};

class TSilentDialogs : public TDialogs {
 public:
  void Error(const QString&) override {}
  QString OpenFileName(QWidget*, const QString&, const QString&) override { return {}; }
};

std::string BinDir() {
  return std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/";
}

struct TProcessFigures {
  int threads = 0;
  int descriptors = 0;
  double resident_mb = 0;
};

TProcessFigures ProcessFigures() {
  TProcessFigures figures;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    figures.threads += name.rfind("sim-", 0) == 0 ? 0 : 1;
  }
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    (void)fd;
    ++figures.descriptors;
  }
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) {
      figures.resident_mb = std::atof(line.c_str() + 6) / 1024.0;
    }
  }
  return figures;
}

void KeepLargest(TProcessFigures& into, const TProcessFigures& now) {
  into.threads = std::max(into.threads, now.threads);
  into.descriptors = std::max(into.descriptors, now.descriptors);
  into.resident_mb = std::max(into.resident_mb, now.resident_mb);
}

struct TRun {
  double wall_ms = 0;  // first job's start to last job's end, seen from the event loop (+10 ms)
  double job_ms = 0;   // the longest job's own duration, measured on its thread
  double floor_ms = 0;
  int requests = 0;        // of the longest job
  int all_requests = 0;    // of every job
  double program_us = 0;   // processor time of the program (not the trackers), the run's span
  double trackers_us = 0;  // the virtual trackers' threads
  double writer_us = 0;    // of program_us, the paced writer's thread (the parts after the first)
  // The process while the jobs ran (largest seen) and after they ended: the program's threads
  // (the trackers' own not counted), open descriptors (the trackers' ptys and sockets counted:
  // they are this process's too) and resident memory.
  TProcessFigures peak;
  TProcessFigures after;
  double longest_stall_ms = 0;     // the main thread's longest gap beyond a 40 ms frame
  double last_first_erase_ms = 0;  // from plugging the tray to the last job's first erase seen
  double shown_ms = 0;             // first job's start to the last job's end shown (JobDone)
  int64_t sent = -1;               // records the sender saw committed; -1 without records
  bool ok = false;
};

// What a path is: the tracker's kind, and whether the program lowers the chip's timer.
struct TPath {
  const char* name;
  sim::DriverKind kind;
  bool lower_latency = true;
};

double ProcessCpuUs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto us = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec);
  };
  return us(usage.ru_utime) + us(usage.ru_stime);
}

// Processor time of this process's threads whose names begin with prefix, from the kernel's
// scheduler statistics (nanoseconds on the processor): the virtual trackers' ("sim-"), or the
// program's paced writer ("device-pacer", one per session, so only this run's).
double ThreadsCpuUs(const std::string& prefix) {
  double total = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind(prefix, 0) != 0) {
      continue;
    }
    std::ifstream stat(task.path() / "schedstat");
    double ns = 0;
    if (stat >> ns) {
      total += ns / 1000.0;
    }
  }
  return total;
}

// The floor of one tracker's job, from what the tracker received.
double JobFloorMs(const std::vector<sim::RequestRecord>& requests, bool ftdi, int& count) {
  double floor = 0;
  count = 0;
  for (const sim::RequestRecord& r : requests) {
    if (r.frameNumber == 0 || std::find(std::begin(kQueryCodes), std::end(kQueryCodes), r.code) !=
                                  std::end(kQueryCodes)) {
      continue;
    }
    const auto parts = static_cast<double>((r.raw.size() + kPartSize - 1) / kPartSize);
    floor += parts - 1 + (ftdi ? 1 : 0);
    ++count;
  }
  return floor;
}

// records: the server's connection text; empty for a run without records.
// silent: one more tracker is plugged with the tray that answers nothing the scan asks (it
// runs its firmware and keeps quiet), so the scan waits out its time-outs beside the others.
TRun Flash(int trackers, const TPath& path, bool window, const std::string& root,
           const std::string& records, bool silent) {
  const sim::DriverKind kind = path.kind;
  const std::string zizuz_dir = root + "/by-id";
  const std::string ftdi_dir = root + "/ftdi";
  const std::string system_root = root + "/root";
  std::filesystem::create_directories(system_root);
  setenv("ZIZUZ_DEVICE_DIR", zizuz_dir.c_str(), 1);
  setenv("FTD2XX_SIM_DIR", ftdi_dir.c_str(), 1);
  setenv("UPDATER_SYSTEM_ROOT", system_root.c_str(), 1);
  sim::HostOptions options;
  options.dirs = {zizuz_dir, ftdi_dir, system_root};
  sim::TrackerHost host(options);
  std::vector<std::string> serials;
  for (int i = 0; i < trackers; ++i) {
    sim::TrackerConfig config;
    config.serial = std::to_string(8100 + i);
    config.driver = kind;
    config.mode = sim::TrackerMode::BootLoader;
    serials.push_back(config.serial);
    host.Add(config);
  }
  const std::string mute_serial = "8099";
  if (silent) {
    sim::TrackerConfig mute;
    mute.serial = mute_serial;
    mute.driver = kind;
    mute.mode = sim::TrackerMode::Firmware;
    mute.faults.version = sim::VersionReply::Silent;
    mute.faults.start = sim::StartReply::Silent;
    host.Add(mute);
  }

  TSilentDialogs dialogs;
  std::unique_ptr<TMainForm> form;
  std::unique_ptr<TUpdaterSession> own_session;
  const std::string bin = BinDir();
  TLibraryLoaders loaders{[bin](const std::string&) { return LoadFtdiLibrary(bin + "d2xx-sim/"); },
                          [bin](const std::string&) { return LoadQLLibrary(bin); }};
  TUpdaterSession* session = nullptr;
  if (window) {
    form = std::make_unique<TMainForm>(std::vector<std::string>{});
    form->SetDialogs(dialogs);
    form->Session().SetLibraryLoaders(loaders);
    form->Session().SetLowerLatency(path.lower_latency);
    form->show();
    FormUi(*form).cbAutoWrite->setChecked(true);
    FormUi(*form).cbWritelogToFile->setChecked(false);
    session = &form->Session();
  } else {
    own_session = std::make_unique<TUpdaterSession>();
    session = own_session.get();
    session->SetLibraryLoaders(loaders);
    session->SetLowerLatency(path.lower_latency);
    session->SetAutoWrite(true);
    session->StartUp(/*load_image=*/false);
  }
  if (!records.empty()) {
    // The run's own outbox, empty at its start.
    setenv("XDG_STATE_HOME", (root + "/state").c_str(), 1);
    const std::string refused = session->SetRecords(records, records::kProgramUpdater, "bench");
    if (!refused.empty()) {
      test::PgClusterFailure("records refused: " + refused);
    }
  }
  // The trackers are plugged into a program that is up and, through the window, shown and
  // painted, as a technician plugs them: the jobs do not share the processors with the
  // window's first show.
  QEventLoop settle;
  QTimer::singleShot(500, &settle, &QEventLoop::quit);
  settle.exec();
  const double cpu_before = ProcessCpuUs();
  // The whole tray at once.
  const Clock::time_point plugged = Clock::now();
  host.Start();
  for (const std::string& serial : serials) {
    host.WaitPlugged(serial, sim::TrackerMode::BootLoader);
  }
  if (silent) {
    host.WaitPlugged(mute_serial, sim::TrackerMode::Firmware);
  }
  TRun run;
  int failed_jobs = 0;
  Clock::time_point started{};
  Clock::time_point last_shown{};
  std::set<TDeviceKey> erasing;
  QObject::connect(
      session, &TUpdaterSession::JobProgress, [&](TDeviceKey key, const TJobSteps& steps) {
        if (steps.SectorsErased > 0 && erasing.insert(key).second) {
          run.last_first_erase_ms =
              std::chrono::duration<double, std::milli>(Clock::now() - plugged).count();
        }
      });
  QObject::connect(session, &TUpdaterSession::JobDone,
                   [&failed_jobs, &run, &last_shown](TDeviceKey, const TJobOutcome& outcome) {
                     failed_jobs += outcome.ResultCode == kWriteSucceeded ? 0 : 1;
                     run.job_ms = std::max(run.job_ms, static_cast<double>(outcome.Elapsed));
                     last_shown = Clock::now();
                   });
  // A failed run says why: the log's error lines, printed as they come.
  QObject::connect(&session->Log(), &TEventLog::Entry, [](const TLogEntry& entry) {
    if (entry.Kind == kLogError) {
      std::fprintf(stderr, "  %s\n", words::LogLine(entry).c_str());
    }
  });

  // The program's own event loop; a precise 1 ms timer notes the first job's start, then a
  // 10 ms one ends the loop when every job has ended: a 1 ms timer all along would be the
  // bench's own load on the main thread, which the jobs share the processors with.
  bool any_started = false;
  int ticks = 0;
  QEventLoop loop;
  QTimer watch;
  watch.setTimerType(Qt::PreciseTimer);
  watch.setInterval(1);
  const auto deadline = Clock::now() + std::chrono::minutes(5);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    const auto now = Clock::now();
    const bool running = session->RunningJobs() != 0;
    if (running && !any_started) {
      any_started = true;
      started = now;
      watch.setInterval(10);
    }
    // Sampled every 200 ms: reading /proc is itself processor time the program is charged.
    if (running && ++ticks % 20 == 0) {
      KeepLargest(run.peak, ProcessFigures());
    }
    // The silent tracker is never listed: it does not answer the scan.
    const bool all_listed = session->DeviceCount() == static_cast<size_t>(trackers);
    if ((any_started && !running && all_listed) || now > deadline) {
      run.wall_ms = std::chrono::duration<double, std::milli>(now - started).count();
      loop.quit();
    }
  });
  watch.start();
  // The window's frames: a 40 ms timer on the main thread, as a view's repaint pace; how late it
  // comes is how long the main thread was held.
  QTimer frame;
  frame.setTimerType(Qt::PreciseTimer);
  frame.setInterval(40);
  Clock::time_point last_frame = Clock::now();
  QObject::connect(&frame, &QTimer::timeout, [&] {
    const auto now = Clock::now();
    const double gap = std::chrono::duration<double, std::milli>(now - last_frame).count() - 40;
    if (any_started) {
      run.longest_stall_ms = std::max(run.longest_stall_ms, gap);
    }
    last_frame = now;
  });
  if (window) {
    frame.start();
  }
  loop.exec();
  frame.stop();
  run.trackers_us = ThreadsCpuUs("sim-");
  run.writer_us = ThreadsCpuUs("device-pacer");
  run.program_us = ProcessCpuUs() - cpu_before - run.trackers_us;

  run.ok = any_started && failed_jobs == 0;
  run.shown_ms = std::chrono::duration<double, std::milli>(last_shown - started).count();
  if (!records.empty()) {
    run.sent = session->FinishRecords(std::chrono::seconds(30)).Sent;
    run.ok = run.ok && run.sent == trackers;
  }
  for (const TDeviceKey id : session->DeviceKeys()) {
    const TFWLoaderDevGroup* panel = form ? form->Panel(id) : nullptr;
    run.ok = run.ok &&
             (!form || (panel != nullptr && panel->lblMessage->text() ==
                                                QString::fromUtf8("Обновление прошивки завершено "
                                                                  "успешно")));
  }
  for (const std::string& serial : serials) {
    int count = 0;
    const double floor = JobFloorMs(host.Requests(serial), kind != sim::DriverKind::Maker, count);
    run.all_requests += count;
    if (floor > run.floor_ms) {
      run.floor_ms = floor;
      run.requests = count;
    }
    const bool succeeded = host.Status(serial).finish == sim::FinishState::Succeeded;
    run.ok = run.ok && succeeded;
    if (!succeeded) {
      // What the tracker itself received last: whether the requests reached it and were
      // answered.
      const std::vector<sim::RequestRecord> requests = host.Requests(serial);
      const size_t from = requests.size() > 6 ? requests.size() - 6 : 0;
      for (size_t i = from; i < requests.size(); ++i) {
        const sim::RequestRecord& r = requests[i];
        std::fprintf(stderr, "  tracker %s request %zu: code %u sector %u address %u%s %s\n",
                     serial.c_str(), i, r.code, r.sector, r.address,
                     r.answered ? " answered" : " not answered", r.note.c_str());
      }
    }
  }
  // After the jobs: what the program holds when idle again (the trackers still plugged).
  QEventLoop idle;
  QTimer::singleShot(300, &idle, &QEventLoop::quit);
  idle.exec();
  run.after = ProcessFigures();
  if (form) {
    // The settings go beside this binary, where the tests' windows read them too.
    FormUi(*form).cbAutoWrite->setChecked(false);
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  const TPath known[] = {{"maker", sim::DriverKind::Maker},
                         {"ftdi", sim::DriverKind::Ftdi},
                         {"tty", sim::DriverKind::FtdiTty},
                         {"tty16", sim::DriverKind::FtdiTty, false}};
  std::vector<TPath> kinds;
  std::vector<bool> fronts;  // true: through the window
  std::vector<int> counts;
  int busy = 0;
  bool with_records = false;
  bool silent = false;
  int repeat = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto path = std::find_if(std::begin(known), std::end(known),
                                   [&](const TPath& p) { return arg == p.name; });
    if (path != std::end(known)) {
      kinds.push_back(*path);
    } else if (arg == "session" || arg == "window") {
      fronts.push_back(arg == "window");
    } else if (arg == "--busy" && i + 1 < argc) {
      busy = std::atoi(argv[++i]);
    } else if (arg == "--records") {
      with_records = true;
    } else if (arg == "--silent") {
      silent = true;
    } else if (arg == "--repeat" && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
      repeat = std::atoi(argv[++i]);
    } else if (arg == "--trackers" && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
      counts.push_back(std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr,
                   "usage: bench_flash [maker|ftdi|tty|tty16 ...] [session|window ...] "
                   "[--trackers N ...] [--busy N] [--silent] [--records [--repeat N]]\n");
      return 2;
    }
  }
  if (kinds.empty()) {
    kinds = {known[0], known[1]};
  }
  if (fronts.empty()) {
    fronts = {false, true};
  }
  if (counts.empty()) {
    counts = {1, 8, 32, 64};
  }
  if (repeat == 0) {
    repeat = with_records ? 7 : 1;
  }
  // Without records, or without and with them in turn.
  std::vector<bool> record_modes = {false};
  std::string conninfo;
  if (with_records) {
    record_modes = {false, true};
    test::TPgCluster& cluster = test::TPgCluster::Get();
    conninfo = cluster.Conninfo(cluster.NewDatabase());
  }
  TBusyProcesses spinning(busy);

  char pattern[] = "/tmp/bench-flash-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string root = pattern;

  bool all_ok = true;
  std::printf("busy processes: %d%s\n", busy,
              silent ? "; one more tracker in each tray answers nothing" : "");
  int run_number = 0;
  for (const bool window : fronts) {
    const char* front = window ? "window" : "session";
    for (const TPath& path : kinds) {
      const char* name = path.name;
      std::printf("%-8s %-6s %8s %7s %10s %10s %10s %10s %9s %9s %9s %12s %12s\n", "front", "path",
                  "trackers", "records", "job ms", "shown ms", "wall ms", "floor ms", "requests",
                  "/floor", "/one", "cpu us/req", "sim us/req");
      std::printf("%-8s %-6s %8s %7s %22s %22s %10s %14s %14s\n", "", "", "", "",
                  "threads/fds/MB peak", "threads/fds/MB after", "stall ms", "last erase ms",
                  "writer us/req");
      double one = 0;  // one tracker's job, once run
      for (int trackers : counts) {
        std::vector<double> shown[2];
        std::vector<double> after[2];  // from the job's own end to its end shown
        for (int r = 0; r < repeat; ++r) {
          for (const bool on : record_modes) {
            const TRun run =
                Flash(trackers, path, window, root + "/" + std::to_string(++run_number),
                      on ? conninfo : std::string(), silent);
            if (trackers == 1 && !on && one == 0) {
              one = run.job_ms;
            }
            char to_one[16] = "-";
            if (one > 0) {
              std::snprintf(to_one, sizeof to_one, "%.3f", run.job_ms / one);
            }
            const double per = run.all_requests > 0 ? 1.0 / run.all_requests : 0;
            std::printf(
                "%-8s %-6s %8d %7s %10.1f %10.1f %10.1f %10.1f %9d %9.3f %9s %12.1f %12.1f%s\n",
                front, name, trackers, on ? "on" : "off", run.job_ms, run.shown_ms, run.wall_ms,
                run.floor_ms, run.requests, run.job_ms / run.floor_ms, to_one, run.program_us * per,
                run.trackers_us * per, run.ok ? "" : "  (a job failed, or a record was not sent)");
            std::printf("%-8s %-6s %8s %7s %9d/%5d/%6.1f %9d/%5d/%6.1f %10.1f %14.1f %14.1f\n", "",
                        "", "", "", run.peak.threads, run.peak.descriptors, run.peak.resident_mb,
                        run.after.threads, run.after.descriptors, run.after.resident_mb,
                        run.longest_stall_ms, run.last_first_erase_ms, run.writer_us * per);
            std::fflush(stdout);
            all_ok = all_ok && run.ok;
            shown[on ? 1 : 0].push_back(run.shown_ms);
            after[on ? 1 : 0].push_back(run.shown_ms - run.job_ms);
          }
        }
        if (with_records) {
          for (int m = 0; m < 2; ++m) {
            std::sort(shown[m].begin(), shown[m].end());
            std::sort(after[m].begin(), after[m].end());
          }
          const double off = shown[0][shown[0].size() / 2];
          const double on = shown[1][shown[1].size() / 2];
          std::printf(
              "%-8s %-6s %8d records on/off, median shown ms of %d: %.1f / %.1f = %.4f; "
              "median from a job's end to its end shown: %.1f / %.1f ms\n",
              front, name, trackers, repeat, on, off, on / off, after[1][after[1].size() / 2],
              after[0][after[0].size() / 2]);
        }
      }
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return all_ok ? 0 : 1;
}
