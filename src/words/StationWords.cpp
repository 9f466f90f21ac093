/*
 * Builds each report the headless station gives, in up to three shapes: a plain line made with
 * Format, a QJsonObject that starts from Event and, for device events, from AddDevice, and for a
 * finished job a CSV row. Plain lines pass outside text through Visible or the people-facing
 * helpers of Words. JSON objects carry the raw text and leave its escaping to QJsonDocument when
 * Json serialises them. Result wording comes from PanelMessage, so the station and the panel
 * describe a job in the same words. The only outside state any function reads is the clock,
 * through Event.
 */
#include "StationWords.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QString>
#include <vector>

#include "Safe.h"
#include "TextFormat.h"
#include "Words.h"

namespace updater::words {

namespace {

// Reads the bytes as UTF-8, so Cyrillic result texts and listed serials reach JSON as the same
// characters.
QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

// Local time, printed with its numeric offset: converting to an offset-from-UTC time keeps the
// instant and makes ISODateWithMs append the offset, such as "+03:00", instead of nothing.
std::string Now() {
  const QDateTime now = QDateTime::currentDateTime();
  // With its offset from UTC, so that lines of stations in several zones compare.
  return now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs).toStdString();
}

// Any mode other than BootLoader is reported as "firmware"; the plain lines and the JSON use these
// same keys.
const char* ModeKey(TDeviceMode mode) {
  return mode == TDeviceMode::BootLoader ? "boot" : "firmware";
}

// Zero reads "unknown", while FoundJson and CsvRow print the raw "0x00000000" instead. Any other
// value becomes eight upper-case hex digits, e.g. 0x1A2B gives "0x00001A2B".
std::string ProcessorText(uint32_t processor_id) {
  return processor_id == 0 ? std::string("unknown") : Format("0x%08X", processor_id);
}

// Empty while the tracker runs its firmware, so ListLine can print "-" in the boot-loader column.
std::string LoaderText(const TDeviceFacts& facts) {
  return facts.InBootLoader() ? VersionForPeople(facts.BootLoader) : std::string();
}

const char* LivePhaseName(TLivePhase phase, const TJobSteps& steps) {
  switch (phase) {
    case TLivePhase::Ready:
      return "ready";
    case TLivePhase::Firmware:
      return "firmware";
    case TLivePhase::Replug:
      return "re-plug";
    case TLivePhase::Queued:
      return "queued";
    case TLivePhase::Flashing:
      // FlashMs still at zero means no flashing time has been counted yet, and the view names that
      // "loading".
      if (steps.FlashMs == 0) {
        return "loading";
      }
      // While more sectors have been erased than written the name is "writing", otherwise
      // "erasing"; e.g. 4 erased and 3 written give "writing".
      return steps.SectorsErased > steps.SectorsWritten ? "writing" : "erasing";
    case TLivePhase::Checking:
      return "checking";
    case TLivePhase::Done:
      return "done";
  }
  // Reached only for a value outside the enumerators; the empty name leaves the %-8s column blank.
  return "";
}

}  // namespace

void AddDevice(QJsonObject& object, const TDeviceId& id) {
  // A serial that SerialNumber reads as a number goes out as a JSON number, any other serial as a
  // string; "serial_text" always repeats the listed text, so a reader can go by that one field.
  if (const std::optional<int32_t> number = SerialNumber(id.Serial)) {
    object[QStringLiteral("serial")] = *number;
  } else {
    object[QStringLiteral("serial")] = Q(id.Serial);
  }
  object[QStringLiteral("serial_text")] = Q(id.Serial);
  object[QStringLiteral("driver")] = QString::fromLatin1(DriverKey(id.Kind));
}

QJsonObject Event(const char* name) {
  QJsonObject object;
  object[QStringLiteral("event")] = QString::fromLatin1(name);
  object[QStringLiteral("time")] = Q(Now());
  return object;
}

std::string Json(const QJsonObject& object) {
  return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

std::string FoundLine(const TDeviceId& id, const TDeviceFacts& facts) {
  // The serial and the versions come through SerialForPeople and VersionForPeople, which pass
  // outside text through Visible before it reaches the line.
  std::string line = "found " + SerialForPeople(id) + " (" + DriverName(id.Kind) + "): ";
  if (facts.InBootLoader()) {
    line += "in its boot loader, firmware " + VersionForPeople(facts.Firmware) + ", boot loader " +
            VersionForPeople(facts.BootLoader) + ", processor " + ProcessorText(facts.ProcessorId);
  } else {
    line += "running its firmware " + VersionForPeople(facts.Firmware);
    // WaitsReplug is checked only for a tracker running its firmware; one in its boot loader gets
    // its versions and processor instead.
    if (facts.WaitsReplug()) {
      line += "; sent into its boot loader, waits to be plugged in again";
    }
  }
  return line;
}

QJsonObject FoundJson(const TDeviceId& id, const TDeviceFacts& facts) {
  QJsonObject object = Event("found");
  AddDevice(object, id);
  object[QStringLiteral("mode")] = ModeKey(facts.Mode);
  // JSON gets VersionText without Visible, unlike the plain line; QJsonDocument escapes control
  // characters itself.
  object[QStringLiteral("firmware")] = Q(facts.Firmware.VersionText());
  object[QStringLiteral("boot_loader")] =
      Q(facts.InBootLoader() ? facts.BootLoader.VersionText() : std::string());
  object[QStringLiteral("processor")] = Q(Format("0x%08X", facts.ProcessorId));
  object[QStringLiteral("waits_replug")] = facts.WaitsReplug();
  return object;
}

std::string ListLine(const TDeviceId& id, const TDeviceFacts& facts) {
  const std::string loader = LoaderText(facts);
  // Fixed widths keep the table's columns lined up: the serial right-aligned in 10, the driver key
  // in 4, the mode in 8, the versions in 12 and the processor in 10. An empty loader prints "-" so
  // that its column never collapses.
  return Format("%10s  %-4s  %-8s  firmware %-12s  boot-loader %-12s  processor %-10s%s",
                SerialForPeople(id).c_str(), DriverKey(id.Kind), ModeKey(facts.Mode),
                VersionForPeople(facts.Firmware).c_str(), loader.empty() ? "-" : loader.c_str(),
                ProcessorText(facts.ProcessorId).c_str(),
                facts.WaitsReplug() ? "  waits for a re-plug" : "");
}

std::string NoTrackersLine() {
  return "no trackers found";
}

QJsonObject NoTrackersJson() {
  QJsonObject object = Event("none");
  object[QStringLiteral("text")] = Q(NoTrackersLine());
  return object;
}

std::string ModeChangeLine(const TDeviceId& id, TDeviceMode from, TDeviceMode to) {
  return Format("mode %s %s -> %s", SerialForPeople(id).c_str(), ModeKey(from), ModeKey(to));
}

QJsonObject ModeChangeJson(const TDeviceId& id, TDeviceMode from, TDeviceMode to) {
  QJsonObject object = Event("mode");
  AddDevice(object, id);
  object[QStringLiteral("from")] = ModeKey(from);
  object[QStringLiteral("to")] = ModeKey(to);
  return object;
}

std::string RemovedLine(const TDeviceId& id) {
  return "removed " + SerialForPeople(id);
}

QJsonObject RemovedJson(const TDeviceId& id) {
  QJsonObject object = Event("removed");
  AddDevice(object, id);
  return object;
}

std::string StartLine(const TDeviceId& id) {
  return "start " + SerialForPeople(id);
}

QJsonObject StartJson(const TDeviceId& id) {
  QJsonObject object = Event("start");
  AddDevice(object, id);
  return object;
}

double BytesPerSecond(const TJobSteps& steps) {
  // Each written part counts as 512 bytes; e.g. 200 parts in 1000 ms give 200 * 512 * 1000 / 1000
  // = 102400 B/s, which RateText shows as "100.0 kB/s". With no flashing time yet the rate is 0
  // rather than a division by zero.
  return steps.FlashMs > 0 ? steps.PartsWritten * 512.0 * 1000.0 / steps.FlashMs : 0.0;
}

std::string ProgressLine(const TDeviceId& id, int percent, const TJobSteps& steps) {
  return Format("progress %s %d%% %s %s left", SerialForPeople(id).c_str(), percent,
                RateText(BytesPerSecond(steps)).c_str(),
                TimeLeftText(EstimateMsLeft(steps)).c_str());
}

QJsonObject ProgressJson(const TDeviceId& id, int percent, const TJobSteps& steps) {
  QJsonObject object = Event("progress");
  AddDevice(object, id);
  object[QStringLiteral("percent")] = percent;
  // The rate is truncated to whole bytes per second. ms_left carries EstimateMsLeft unchanged, so
  // a negative value, which TimeLeftText shows as "--:--", reaches the JSON as it is.
  object[QStringLiteral("bytes_per_s")] = static_cast<qint64>(BytesPerSecond(steps));
  object[QStringLiteral("ms_left")] = static_cast<qint64>(EstimateMsLeft(steps));
  object[QStringLiteral("flash_ms")] = steps.FlashMs;
  object[QStringLiteral("sectors_erased")] = steps.SectorsErased;
  object[QStringLiteral("sectors_to_write")] = steps.SectorsToWrite;
  object[QStringLiteral("parts_written")] = steps.PartsWritten;
  object[QStringLiteral("parts_to_write")] = steps.PartsToWrite;
  object[QStringLiteral("retries")] = steps.Retries;
  return object;
}

std::string LiveLine(const TDeviceId& id, TLivePhase phase, int percent, const TJobSteps& steps,
                     int room) {
  std::string rate_and_left;
  // Only the Flashing phase gets a rate and a time left; every other phase shows its name and
  // percent alone.
  if (phase == TLivePhase::Flashing) {
    rate_and_left =
        RateText(BytesPerSecond(steps)) + "  " + TimeLeftText(EstimateMsLeft(steps)) + " left";
  }
  const std::string serial = SerialForPeople(id);
  const char* name = LivePhaseName(phase, steps);
  // Example: serial "1234", phase Flashing named "writing" and 42 percent give "      1234
  // writing   42%", followed by two spaces and the rate part.
  const std::string aligned = Format("%10s  %-8s %3d%%", serial.c_str(), name, percent) +
                              (rate_and_left.empty() ? "" : "  " + rate_and_left);
  // The width is counted in QString UTF-16 units rather than UTF-8 bytes, so Cyrillic text or
  // escapes in a serial are measured by the characters shown.
  if (QString::fromStdString(aligned).size() <= room) {
    return aligned;
  }
  // Too narrow for the columns: cut, the aligned line would lose the serial's last digits
  // first, and the serial is what the operator goes by.
  return Format("%s %s %d%%", serial.c_str(), name, percent) +
         (rate_and_left.empty() ? "" : " " + rate_and_left);
}

std::string ResultText(const TJobOutcome& outcome, bool vanished) {
  // Uses the panel's wording for the Finished state, so the station's lines, JSON and CSV word a
  // result the same way the window does.
  std::string text = PanelMessage(TDeviceState::Finished, &outcome).Text;
  if (vanished) {
    text += " (прибор пропал во время прошивки)";
  }
  return text;
}

std::string DoneLine(const TDeviceId& id, const TJobOutcome& outcome, bool vanished) {
  // The job's elapsed milliseconds are shown as seconds with one decimal, e.g. 12345 ms gives
  // "12.3 s".
  return Format("done %s %s code %d: %s (%.1f s, %d sectors, %d retries)",
                SerialForPeople(id).c_str(), outcome.Succeeded() ? "OK" : "FAILED",
                outcome.ResultCode, ResultText(outcome, vanished).c_str(),
                outcome.Steps.ElapsedMs / 1000.0, outcome.Steps.SectorsWritten,
                outcome.Steps.Retries);
}

std::string DoneShortLine(const TDeviceId& id, const TJobOutcome& outcome) {
  const std::string serial = SerialForPeople(id);
  // Success adds "OK"; a failure adds "E" and the result code, e.g. code 5 gives "1234 E5".
  return outcome.Succeeded() ? serial + " OK"
                             : Format("%s E%d", serial.c_str(), outcome.ResultCode);
}

QJsonObject DoneJson(const TDeviceId& id, const TJobOutcome& outcome, bool vanished) {
  QJsonObject object = Event("done");
  AddDevice(object, id);
  object[QStringLiteral("code")] = outcome.ResultCode;
  object[QStringLiteral("text")] = Q(ResultText(outcome, vanished));
  object[QStringLiteral("duration_ms")] = outcome.Steps.ElapsedMs;
  object[QStringLiteral("flash_ms")] = outcome.Steps.FlashMs;
  object[QStringLiteral("retries")] = outcome.Steps.Retries;
  object[QStringLiteral("sectors_erased")] = outcome.Steps.SectorsErased;
  object[QStringLiteral("sectors_written")] = outcome.Steps.SectorsWritten;
  object[QStringLiteral("vanished")] = vanished;
  object[QStringLiteral("image_version")] = Q(outcome.Image.Version.VersionText());
  object[QStringLiteral("image_checksum")] = Q(outcome.Image.Sha256);
  return object;
}

std::string CulpritLine(int32_t code, const TDeviceId& id, const std::string& path) {
  // The ", " appears only when there is a path, so the line reads "(ftdi)" without one and "(ftdi,
  // /dev/ttyUSB0)" with one. The path comes from outside and goes through Visible.
  return Format("PULL %s (%s%s%s): it stops the scan (code %d); every other tracker waits",
                SerialForPeople(id).c_str(), DriverKey(id.Kind), path.empty() ? "" : ", ",
                Visible(path).c_str(), code);
}

QJsonObject CulpritJson(int32_t code, const TDeviceId& id, const std::string& path) {
  QJsonObject object = Event("culprit");
  AddDevice(object, id);
  // The path goes out raw here; JSON escaping keeps it data, and only the plain line needs
  // Visible.
  object[QStringLiteral("path")] = Q(path);
  object[QStringLiteral("code")] = code;
  return object;
}

QJsonObject LogJson(const TLogEntry& entry) {
  QJsonObject object = Event("log");
  object[QStringLiteral("kind")] = entry.Kind;
  // An entry without a device gets the number 0 as its serial and no "serial_text" or "driver"
  // keys.
  if (entry.Device) {
    AddDevice(object, *entry.Device);
  } else {
    object[QStringLiteral("serial")] = 0;
  }
  object[QStringLiteral("text")] = Q(entry.Text);
  return object;
}

std::string NotReadyNote(const TDeviceId& id, int wait_seconds) {
  return Format("tracker %s did not appear ready within %d s", SerialForPeople(id).c_str(),
                wait_seconds);
}

std::string NotFoundNote(const std::string& serial, int wait_seconds) {
  // Same wording as NotReadyNote, but the serial is text given by the user rather than a listed
  // device, so it is only made visible and never read as a number.
  return Format("tracker %s did not appear ready within %d s", Visible(serial).c_str(),
                wait_seconds);
}

std::string NothingFoundNote() {
  return "no tracker was found";
}

std::string StoppingNote(int signal_count) {
  // A count of 1 lets running jobs finish; any other count, the second signal included, says the
  // jobs are being stopped.
  return signal_count == 1 ? "stopping: running jobs finish; a second signal stops them"
                           : "stopping the running jobs";
}

std::string RowNotWrittenNote(const TDeviceId& id, const std::string& why) {
  return "the report row of " + SerialForPeople(id) + " (" + DriverKey(id.Kind) +
         ") was not written: " + Visible(why);
}

QJsonObject NoteJson(const std::string& text) {
  QJsonObject object = Event("note");
  object[QStringLiteral("text")] = Q(text);
  return object;
}

std::string SummaryLine(int flashed, int failed, int missing, int rows_lost, int exit_code) {
  std::string line = Format("summary: %d flashed, %d failed, %d missing", flashed, failed, missing);
  // The lost-rows clause appears only when rows were lost; e.g. 3 flashed, 1 failed, 0 missing, 0
  // lost and exit code 1 read "summary: 3 flashed, 1 failed, 0 missing; exit code 1".
  if (rows_lost > 0) {
    line += Format(", %d report rows not written", rows_lost);
  }
  return line + Format("; exit code %d", exit_code);
}

QJsonObject SummaryJson(int flashed, int failed, int missing, int rows_lost, int exit_code) {
  QJsonObject object = Event("summary");
  object[QStringLiteral("flashed")] = flashed;
  object[QStringLiteral("failed")] = failed;
  object[QStringLiteral("missing")] = missing;
  object[QStringLiteral("rows_not_written")] = rows_lost;
  object[QStringLiteral("exit_code")] = exit_code;
  return object;
}

std::string RecordsLine(int64_t sent, int64_t waiting, const std::string& problem) {
  std::string line = Format("records: %lld sent", static_cast<long long>(sent));
  // A count of zero and a negative count both read "none waiting".
  if (waiting > 0) {
    line += Format(", %lld wait for the next run", static_cast<long long>(waiting));
  } else {
    line += ", none waiting";
  }
  if (!problem.empty()) {
    line += " (" + Visible(problem) + ")";
  }
  return line;
}

QJsonObject RecordsJson(const std::string& connection, int64_t sent, int64_t waiting,
                        const std::string& problem_kind, const std::string& problem) {
  QJsonObject object = Event("records");
  object[QStringLiteral("connection")] = Q(connection);
  object[QStringLiteral("sent")] = static_cast<qint64>(sent);
  object[QStringLiteral("waiting")] = static_cast<qint64>(waiting);
  // problem_kind alone decides: when it is empty, both "problem" and "reason" are left out, even
  // if problem holds text.
  if (!problem_kind.empty()) {
    object[QStringLiteral("problem")] = Q(problem_kind);
    object[QStringLiteral("reason")] = Q(problem);
  }
  return object;
}

std::string RateText(double bytes_per_second) {
  // Steps are binary: 1024 B/s reads "1.0 kB/s" and 1048576 B/s reads "1.0 MB/s"; below 1024 the
  // rate is shown in whole bytes.
  if (bytes_per_second >= 1024.0 * 1024.0) {
    return Format("%.1f MB/s", bytes_per_second / (1024.0 * 1024.0));
  }
  if (bytes_per_second >= 1024.0) {
    return Format("%.1f kB/s", bytes_per_second / 1024.0);
  }
  return Format("%.0f B/s", bytes_per_second);
}

std::string TimeLeftText(int64_t ms) {
  if (ms < 0) {
    return "--:--";
  }
  // Rounds up to whole seconds, so 1 ms left still shows "0:01"; e.g. 61001 ms gives 62 s and
  // "1:02". Minutes never wrap into hours, so 3600000 ms reads "60:00".
  const int64_t seconds = (ms + 999) / 1000;
  return Format("%lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
}

// --- The CSV report
// -------------------------------------------------------------------------------

namespace {

// The column order that CsvRow's fields vector must follow, value for value, fifteen in all.
constexpr const char* kHeaderFields[] = {"time",        "host",           "serial",
                                         "driver",      "processor",      "firmware_before",
                                         "boot_loader", "image_version",  "image_checksum",
                                         "result_code", "result_text",    "duration_ms",
                                         "retries",     "sectors_erased", "sectors_written"};

}  // namespace

std::string CsvHeader() {
  std::string line;
  for (const char* field : kHeaderFields) {
    if (!line.empty()) {
      line += ',';
    }
    line += field;
  }
  // Ends with CR LF, as RFC 4180 lines do and as each row does.
  return line + "\r\n";
}

std::string CsvRow(const TReportRow& row) {
  // Each text from outside goes through CsvText. The driver key ("ftdi" or "ql"), the hex
  // processor and the numbers hold no comma, quote or line break and are written bare. The
  // boot-loader field stays empty outside the boot loader, and the image version stays empty when
  // no image was loaded.
  const TJobOutcome& outcome = row.Outcome;
  // The serial as its library listed it: "0001234" of one library and "1234" of the other are
  // two trackers, and a serial past 2^31 - 1 is still a serial.
  const std::vector<std::string> fields = {
      CsvText(row.Time),
      CsvText(row.Host),
      CsvText(row.Device.Serial),
      DriverKey(row.Device.Kind),
      Format("0x%08X", row.Facts.ProcessorId),
      CsvText(row.FirmwareBefore.VersionText()),
      CsvText(row.Facts.InBootLoader() ? row.Facts.BootLoader.VersionText() : std::string()),
      CsvText(outcome.Image.Loaded ? outcome.Image.Version.VersionText() : std::string()),
      CsvText(outcome.Image.Sha256),
      std::to_string(outcome.ResultCode),
      CsvText(ResultText(outcome, row.Vanished)),
      std::to_string(outcome.Elapsed),
      std::to_string(outcome.Steps.Retries),
      std::to_string(outcome.Steps.SectorsErased),
      std::to_string(outcome.Steps.SectorsWritten)};
  // Joined by position, not by what came before: an empty first field (a machine without a
  // host name) must not shift the columns after it.
  std::string line;
  // Exactly one comma goes between neighbouring fields, so each row has as many columns as
  // CsvHeader, empty fields included.
  for (size_t i = 0; i < fields.size(); ++i) {
    line += i == 0 ? "" : ",";
    line += fields[i];
  }
  return line + "\r\n";
}

}  // namespace updater::words
