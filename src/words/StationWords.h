#pragma once
// The headless station's words: each event it tells as a plain line (a terminal, a pipe) and as
// a JSON object (JSON Lines), the live view's line of a tracker at work, the summary, and the
// row of its CSV report. Outside text is made visible in plain lines and neutralised in the
// CSV; JSON carries it as data (its own escapes keep it so).
//
// Pure functions; any thread.

#include <QJsonObject>
#include <cstdint>
#include <string>

#include "DeviceFacts.h"
#include "DeviceId.h"
#include "JobOutcome.h"
#include "LogEntry.h"

namespace updater::words {

// The serial and driver fields every JSON event about a device carries: "serial" (a number
// when the listed text holds one, else the text), "serial_text" (as listed) and "driver".
void AddDevice(QJsonObject& object, const TDeviceId& id);
// An event object with its name and the local time with its offset from UTC.
QJsonObject Event(const char* name);
std::string Json(const QJsonObject& object);

std::string FoundLine(const TDeviceId& id, const TDeviceFacts& facts);
QJsonObject FoundJson(const TDeviceId& id, const TDeviceFacts& facts);
// One row of the list command's table.
std::string ListLine(const TDeviceId& id, const TDeviceFacts& facts);
std::string NoTrackersLine();
QJsonObject NoTrackersJson();

std::string ModeChangeLine(const TDeviceId& id, TDeviceMode from, TDeviceMode to);
QJsonObject ModeChangeJson(const TDeviceId& id, TDeviceMode from, TDeviceMode to);
std::string RemovedLine(const TDeviceId& id);
QJsonObject RemovedJson(const TDeviceId& id);
std::string StartLine(const TDeviceId& id);
QJsonObject StartJson(const TDeviceId& id);
std::string ProgressLine(const TDeviceId& id, int percent, const TJobSteps& steps);
QJsonObject ProgressJson(const TDeviceId& id, int percent, const TJobSteps& steps);

// The phase of a tracker at work as the live view names it.
enum class TLivePhase { Ready, Firmware, Replug, Queued, Flashing, Checking, Done };
// The live view's line of a tracker; with aligned columns when they fit, else starting with
// the whole serial. Cut to the room by the caller.
std::string LiveLine(const TDeviceId& id, TLivePhase phase, int percent, const TJobSteps& steps,
                     int room);

// A finished job's result as the panel says it, with a note when the tracker vanished.
std::string ResultText(const TJobOutcome& outcome, bool vanished);
std::string DoneLine(const TDeviceId& id, const TJobOutcome& outcome, bool vanished);
// The result in a few characters ("1234 OK", "1234 E5") for a narrow terminal.
std::string DoneShortLine(const TDeviceId& id, const TJobOutcome& outcome);
QJsonObject DoneJson(const TDeviceId& id, const TJobOutcome& outcome, bool vanished);

std::string CulpritLine(int32_t code, const TDeviceId& id, const std::string& path);
QJsonObject CulpritJson(int32_t code, const TDeviceId& id, const std::string& path);

// A log entry as JSON Lines carry it.
QJsonObject LogJson(const TLogEntry& entry);

std::string NotReadyNote(const TDeviceId& id, int wait_seconds);
std::string NotFoundNote(const std::string& serial, int wait_seconds);
std::string NothingFoundNote();
std::string StoppingNote(int signal_count);
std::string RowNotWrittenNote(const TDeviceId& id, const std::string& why);
QJsonObject NoteJson(const std::string& text);

std::string SummaryLine(int flashed, int failed, int missing, int rows_lost, int exit_code);
QJsonObject SummaryJson(int flashed, int failed, int missing, int rows_lost, int exit_code);

// The flash records at the run's end: those this run's sender saw the server commit, those
// still in the outbox (they go with the next run of either program), and the trouble that kept
// them (empty: none).
std::string RecordsLine(int64_t sent, int64_t waiting, const std::string& problem);
QJsonObject RecordsJson(const std::string& connection, int64_t sent, int64_t waiting,
                        const std::string& problem_kind, const std::string& problem);

// "1.2 kB/s" style rate, and "m:ss" of a time left ("--:--" when unknown).
std::string RateText(double bytes_per_second);
std::string TimeLeftText(int64_t ms);
double BytesPerSecond(const TJobSteps& steps);

// --- The CSV report
// -------------------------------------------------------------------------------

// One finished job as its report row holds it.
struct TReportRow {
  std::string Time;  // local time with its zone, ISO 8601
  std::string Host;
  TDeviceId Device;
  TDeviceFacts Facts;               // as last identified
  TFirmwareVersion FirmwareBefore;  // what it ran before the job
  TJobOutcome Outcome;              // its image and result
  bool Vanished = false;
};

// The header and a row, each ending with CR LF. Numbers stay numbers; text from outside is
// made visible and a field that would start a formula gets a leading "'".
std::string CsvHeader();
std::string CsvRow(const TReportRow& row);

}  // namespace updater::words
