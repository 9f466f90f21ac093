/*
 * Runs one headless run of the session under the station's rules. Start() prepares everything in a
 * fixed order: the report, the session's folders and log consumers, the flash records, the image
 * source, the session's start-up, then the wiring of the session's signals into the rules and the
 * deadline. After that the rules drive the run through the TStationWorld and TStationEffects
 * overrides, which read the session's state or turn its decisions into output, report rows, write
 * requests and the exit. Log consumers are connected before the records start, so that the lines
 * of a refusal reach the output.
 */
#include "Station.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSysInfo>
#include <cstdio>

#include "DataFolders.h"
#include "Safe.h"
#include "StationWords.h"
#include "TerminationSignals.h"
#include "Words.h"

namespace updater {

namespace {

// Local time with its UTC offset as ±HH:MM. For an offset of -16200 s, minutes = 270, which gives
// "-04:30"; an offset of 0 gives "+00:00". The sign is chosen apart from the absolute value, so
// offsets under an hour keep their sign.
std::string LocalTimeWithZone() {
  const QDateTime now = QDateTime::currentDateTime();
  const int offset = now.offsetFromUtc();
  const int minutes = (offset < 0 ? -offset : offset) / 60;
  return now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toStdString() +
         (offset < 0 ? '-' : '+') +
         QStringLiteral("%1:%2")
             .arg(minutes / 60, 2, 10, QLatin1Char('0'))
             .arg(minutes % 60, 2, 10, QLatin1Char('0'))
             .toStdString();
}

// One prefixed line on stderr, passed through words::Visible. It is flushed at once, so it appears
// before the program exits with its code.
void Complain(const std::string& text) {
  std::fprintf(stderr, "veltorium-station: %s\n", words::Visible(text).c_str());
  std::fflush(stderr);
}

// The station's own wording for the errors it names; None gives an empty text. WrongSize,
// BadChecksum and BadHeader fall through to the shared line from words::ImageErrorLine.
std::string ImageProblem(TImageError error) {
  switch (error) {
    case TImageError::NotFound:
      return "no such file";
    case TImageError::Unreadable:
      return "it cannot be read (or another program holds it)";
    case TImageError::NoResource:
      return "the embedded image is missing";
    case TImageError::TooLarge:
      return words::ImageTooLarge();
    case TImageError::BadVersion:
      return "its version text is not a version";
    case TImageError::None:
      return {};
    case TImageError::WrongSize:
    case TImageError::BadChecksum:
    case TImageError::BadHeader:
      break;
  }
  return words::ImageErrorLine(error);
}

}  // namespace

// options_ is declared before rules_, so it is copied from options before rules_ takes options by
// move. The station serves as both the rules' world and their effects. The deadline fires once and
// leaves the decision to the rules.
TStation::TStation(TStationOptions options, TStationOutput::TStyle style)
    : options_(options),
      output_(style),
      session_(std::make_unique<TUpdaterSession>()),
      rules_(std::move(options), style == TStationOutput::TStyle::Json, *this, *this) {
  output_.SetUnits(&rules_.Units());
  deadline_.setSingleShot(true);
  connect(&deadline_, &QTimer::timeout, this, [this] { rules_.OnDeadline(); });
}

TStation::~TStation() {
  // Rows of jobs the shutdown ends are still written: the session goes while the station lives.
  session_.reset();
}

// Without a report path there is nothing to open. A lock wait ends early when the signal count
// moves past its value at entry, so a SIGINT received while another program holds the file stops
// the wait. A holder of 0 means its process is not known. Any result other than Written ends the
// run with the usage code before anything is flashed.
std::optional<int> TStation::OpenReport() {
  if (options_.Report.empty()) {
    return std::nullopt;
  }
  TStationReport::TWait wait;
  const unsigned signals_before = TTerminationSignals::Received();
  wait.Interrupted = [signals_before] { return TTerminationSignals::Received() != signals_before; };
  wait.Waiting = [this](pid_t holder) {
    output_.Note(holder != 0
                     ? "the report is locked by process " + std::to_string(holder) + "; waiting"
                     : std::string("the report is locked by another program; waiting"));
  };
  report_ = std::make_unique<TStationReport>(options_.Report, std::move(wait));
  std::string reason;
  if (report_->Open(reason) != TStationReport::TResult::Written) {
    Complain("the report file cannot be written (" + reason + "); nothing was flashed");
    return kStationUsage;
  }
  return std::nullopt;
}

// The list command and a run without a connection skip the records. SetRecords returns an empty
// text when records are on, and otherwise its reason, which ends the run with the usage code.
std::optional<int> TStation::StartRecords() {
  if (options_.Records.empty() || options_.List) {
    return std::nullopt;
  }
  const std::string refused =
      session_->SetRecords(options_.Records, records::kProgramStation, UPDATER_VERSION);
  if (refused.empty()) {
    return std::nullopt;
  }
  Complain("the records connection is refused: " + refused + "; nothing was flashed");
  return kStationUsage;
}

std::optional<int> TStation::Start() {
  // Taken once, for every report row of the run.
  host_ = QSysInfo::machineHostName().toStdString();
  if (const std::optional<int> refused = OpenReport()) {
    return refused;
  }

  // The folder of the executable itself: a link to it elsewhere is followed.
  const std::string app_path = QCoreApplication::applicationDirPath().toStdString() + '/';
  session_->SetFolders(app_path, DataFoldersFor(app_path));
  session_->SetLogToFile(true);
  connect(&session_->Log(), &TEventLog::Entry, this,
          [this](const TLogEntry& entry) { output_.LogEntry(entry); });
  connect(session_.get(), &TUpdaterSession::LogFileTrouble, this,
          [](bool failed, const std::string& text) {
            if (failed) {
              Complain(text);
            }
          });
  // After the log's consumers, so that its lines reach the output.
  if (const std::optional<int> refused = StartRecords()) {
    return refused;
  }
  if (!options_.Image.empty()) {
    session_->SetFileMode(true);
    session_->SetImageFile(QString::fromStdString(options_.Image));
  }
  // The image is checked before any tracker is touched: the libraries come after it.
  const TStartUp start = session_->StartUp(/*load_image=*/!options_.List);
  // The list command loads no image, so its result is checked only for flash.
  if (!options_.List && start.Image != TImageError::None) {
    Complain("the image cannot be loaded: " + ImageProblem(start.Image));
    return kStationBadImage;
  }
  if (!start.AnyWay()) {
    Complain(
        "no way to the trackers: neither driver library could be loaded (libftd2xx.so, "
        "libZIZUZ.so) and the kernel has no FTDI serial driver (ftdi_sio)");
    return kStationMissing;
  }
  if (start.AnyFtdi()) {
    // Names the FTDI route that start-up found (library, kernel driver or both), before any device
    // is listed.
    session_->Log().Add(kLogNormal, std::nullopt, words::FtdiRoute(start.Ftdi, start.FtdiKernel));
  }

  // The rules hear the session only once every start-up check has passed.
  connect(session_.get(), &TUpdaterSession::DeviceAdded, this,
          [this](const TDeviceView& device) { rules_.OnAdded(device); });
  connect(session_.get(), &TUpdaterSession::DeviceRemoved, this,
          [this](TDeviceKey key) { rules_.OnRemoved(key); });
  connect(session_.get(), &TUpdaterSession::JobProgress, this,
          [this](TDeviceKey key, const TJobSteps& steps) { rules_.OnProgress(key, steps); });
  connect(session_.get(), &TUpdaterSession::JobDone, this,
          [this](TDeviceKey key, const TJobOutcome& outcome) { rules_.OnDone(key, outcome); });
  connect(session_.get(), &TUpdaterSession::ScanEnded, this,
          [this](int32_t code) { rules_.OnScanEnded(code); });
  connect(
      session_.get(), &TUpdaterSession::ScanSpoiled, this,
      [this](int32_t code, const TScanCulprit& culprit) { rules_.OnScanSpoiled(code, culprit); });
  // Only a flash without --watch has a deadline: WaitSeconds is at most 86400 (checked by the
  // parser), so the product, 86,400,000 ms, fits an int; the default 60 gives 60000 ms.
  if (!options_.List && !options_.Watch) {
    deadline_.start(options_.WaitSeconds * 1000);
  }
  return std::nullopt;
}

void TStation::NotReady(const TDeviceId& id) {
  output_.Note(words::NotReadyNote(id, options_.WaitSeconds));
}

void TStation::NotNamedNotFound(const std::string& serial) {
  output_.Note(words::NotFoundNote(serial, options_.WaitSeconds));
}

void TStation::NothingFound() {
  output_.Note(words::NothingFoundNote());
}

void TStation::Stopping(int signal_count) {
  output_.Note(words::StoppingNote(signal_count));
}

// The outbox's state is printed before the summary's counts.
void TStation::Summary(const TStationCounts& counts) {
  if (session_->Records().On) {
    // Every job has ended: what the outbox holds now either leaves within the wait or stays
    // there for the next run of either program.
    output_.Records(session_->FinishRecords(kRecordsDrain));
  }
  output_.Summary(counts);
}

void TStation::Defer(TDeviceKey key) {
  // After the session has logged the whole listing of the tracker.
  QTimer::singleShot(0, this, [this, key] { rules_.OnDeferred(key); });
}

// Without a report every row counts as written. A failed append is told both on stderr and in the
// output, and the false result keeps the run from ending as a success.
bool TStation::WriteRow(const TStationUnit& unit, const TJobOutcome& outcome) {
  if (!report_) {
    return true;
  }
  words::TReportRow row;
  row.Time = LocalTimeWithZone();
  row.Host = host_;
  row.Device = unit.Id;
  row.Facts = unit.Facts;
  row.FirmwareBefore = unit.FirmwareBefore;
  row.Outcome = outcome;
  row.Vanished = unit.Vanished;
  std::string reason;
  if (report_->Append(words::CsvRow(row), reason) == TStationReport::TResult::Written) {
    return true;
  }
  // The run goes on (the trackers are being flashed), but it cannot end as a success.
  const std::string note = words::RowNotWrittenNote(unit.Id, reason);
  Complain(note);
  output_.Note(note);
  return false;
}

void TStation::Exit(int code) {
  // Ends the main event loop with this code as its return value.
  QCoreApplication::exit(code);
}

}  // namespace updater
