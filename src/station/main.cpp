// veltorium-station: the headless flashing station. Reads the command line (and the records'
// connection from the settings file when the command line gives none), takes the package's
// instance lock (shared with the window), runs the station and returns its exit code. The
// history command asks the records server and touches no tracker: it takes no lock.

#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <variant>

#include "CrashReport.h"
#include "DataFolders.h"
#include "InstanceLock.h"
#include "SettingsFile.h"
#include "Station.h"
#include "StationCommandLine.h"
#include "TerminationSignals.h"

namespace {

using namespace updater;

int Usage(const std::string& text) {
  std::fprintf(stderr, "veltorium-station: %s\nTry 'veltorium-station --help'.\n", text.c_str());
  return kStationUsage;
}

// One program at a time on the trackers: the window or a station. An exit code when another
// holds them.
std::optional<int> TakeTrackers(TInstanceLock& lock) {
  switch (lock.TryLock()) {
    case TInstanceLock::TLock::Owned:
      return std::nullopt;
    case TInstanceLock::TLock::Held: {
      QString holder;
      qint64 pid = 0;
      if (lock.Holder(holder, pid)) {
        std::fprintf(stderr, "veltorium-station: %s (pid %lld) holds the trackers\n",
                     qPrintable(holder), static_cast<long long>(pid));
      } else {
        std::fprintf(stderr, "veltorium-station: another program holds the trackers (%s)\n",
                     qPrintable(lock.LockPath()));
      }
      return kStationLocked;
    }
    case TInstanceLock::TLock::Unavailable:
      std::fprintf(stderr, "veltorium-station: cannot create %s; running unguarded\n",
                   qPrintable(lock.LockPath()));
      return std::nullopt;
  }
  return std::nullopt;
}

int Run(TStationOptions options) {
  const auto style = options.Json                   ? TStationOutput::TStyle::Json
                     : ::isatty(STDOUT_FILENO) != 0 ? TStationOutput::TStyle::Live
                                                    : TStationOutput::TStyle::Plain;
  TStation station(std::move(options), style);
  // Signals count from here: a report locked by another program is waited for with them.
  TTerminationSignals termination([&station] { station.Signal(); });
  if (const std::optional<int> refused = station.Start()) {
    return *refused;
  }
  if (!station.Result()) {
    QCoreApplication::exec();
  }
  return station.Result().value_or(kStationJobFailed);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("veltorium-station"));
  QCoreApplication::setApplicationVersion(QStringLiteral(UPDATER_VERSION));
  // A crash leaves a report beside the logs; one the last run left is named here, once.
  const std::string app_path = QCoreApplication::applicationDirPath().toStdString() + '/';
  const std::string logs = DataFoldersFor(app_path).logs;
  crash::PrintUnseenReports(logs, "veltorium-station");
  crash::Install("veltorium-station", logs);

  const TStationCommand command = ParseStationCommandLine(QCoreApplication::arguments());
  if (const auto* error = std::get_if<TStationUsageError>(&command)) {
    return Usage(error->Text);
  }
  if (const auto* print = std::get_if<TStationPrint>(&command)) {
    std::fputs(print->Text.c_str(), stdout);
    return 0;
  }
  TStationOptions options = std::get<TStationOptions>(command);
  if (!options.RecordsGiven) {
    options.Records = RecordsSetting(DataFoldersFor(app_path).settings);
  }
  if (options.Command == TStationCommandKind::History) {
    return RunHistory(options);  // no tracker is touched
  }
  TInstanceLock lock;
  if (const std::optional<int> held = TakeTrackers(lock)) {
    return *held;
  }
  return Run(std::move(options));
}
