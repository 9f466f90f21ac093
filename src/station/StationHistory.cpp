// The history command: a unit's flash records as the records server has them, newest first.
// It touches no tracker, so it needs neither the trackers' lock nor the driver libraries.
//
// Main thread; one connection for the one query.

#include <cstdio>

#include "Safe.h"
#include "SessionRecords.h"
#include "Station.h"
#include "StationWords.h"
#include "TextFormat.h"

namespace updater {

namespace {

// An empty field prints as "-", so each space-separated field of the line keeps its place. A
// record with no host still has "-" where the host would be.
std::string Field(const std::string& text) {
  return text.empty() ? std::string("-") : words::Visible(text);
}

// One record on one line: when, where, by what, and what became of it.
std::string HistoryLine(const THistoryRecord& r) {
  // The unit's firmware before the job and the image version written are joined by "->".
  // DurationMs is cast to long long to match %lld.
  return Format(
      "%s %s %s %s %s %s: code %d %s; firmware %s -> %s, boot loader %s, %lld ms, "
      "%d sectors, %d retries, image %s %s, job %s",
      Field(r.Finished).c_str(), Field(r.Host).c_str(), Field(r.Program).c_str(),
      Field(r.ProgramVersion).c_str(), Field(r.DeviceKind).c_str(), Field(r.Serial).c_str(),
      r.ResultCode, Field(r.ResultText).c_str(), Field(r.FirmwareBefore).c_str(),
      Field(r.ImageVersion).c_str(), Field(r.BootLoader).c_str(),
      static_cast<long long>(r.DurationMs), r.SectorsWritten, r.Retries, Field(r.ImageFile).c_str(),
      Field(r.ImageSha256).c_str(), Field(r.JobId).c_str());
}

// Strings go in as they are, without Field's "-" or words::Visible, so an empty field stays an
// empty string. The processor id and the sectors erased appear only here.
QJsonObject HistoryJson(const THistoryRecord& r) {
  QJsonObject object = words::Event("history");
  const auto q = [](const std::string& text) { return QString::fromStdString(text); };
  object[QStringLiteral("job_id")] = q(r.JobId);
  object[QStringLiteral("finished")] = q(r.Finished);
  object[QStringLiteral("host")] = q(r.Host);
  object[QStringLiteral("program")] = q(r.Program);
  object[QStringLiteral("program_version")] = q(r.ProgramVersion);
  object[QStringLiteral("driver")] = q(r.DeviceKind);
  object[QStringLiteral("serial_text")] = q(r.Serial);
  object[QStringLiteral("processor")] = static_cast<qint64>(r.ProcessorId);
  object[QStringLiteral("firmware_before")] = q(r.FirmwareBefore);
  object[QStringLiteral("boot_loader")] = q(r.BootLoader);
  object[QStringLiteral("image_version")] = q(r.ImageVersion);
  object[QStringLiteral("image_sha256")] = q(r.ImageSha256);
  object[QStringLiteral("image_file")] = q(r.ImageFile);
  object[QStringLiteral("code")] = r.ResultCode;
  object[QStringLiteral("text")] = q(r.ResultText);
  object[QStringLiteral("duration_ms")] = static_cast<qint64>(r.DurationMs);
  object[QStringLiteral("retries")] = r.Retries;
  object[QStringLiteral("sectors_erased")] = r.SectorsErased;
  object[QStringLiteral("sectors_written")] = r.SectorsWritten;
  return object;
}

}  // namespace

int RunHistory(const TStationOptions& options) {
  // With no records URI there is nothing to ask, so this counts as a usage error and not as a
  // failed query.
  if (options.Records.empty()) {
    std::fprintf(stderr,
                 "veltorium-station: history needs the records server: --records URI, or "
                 "[RECORDS] Database= in the settings file\n");
    return kStationUsage;
  }
  std::vector<THistoryRecord> records;
  const THistoryProblem problem =
      UnitHistory(options.Records, records::kProgramStation, options.HistorySerial, records);
  // An empty Kind means the query went through and records holds its rows.
  if (!problem.Kind.empty()) {
    std::fprintf(stderr, "veltorium-station: the records server cannot be asked (%s): %s\n",
                 problem.Kind.c_str(), words::Visible(problem.Reason).c_str());
    // The two connection problems point at the URI the user gave, so they end as usage errors.
    // Every other problem ends with kStationNoRecords.
    return problem.Kind == "password_in_connection" || problem.Kind == "bad_connection"
               ? kStationUsage
               : kStationNoRecords;
  }
  for (const THistoryRecord& record : records) {
    const std::string line = options.Json ? words::Json(HistoryJson(record)) : HistoryLine(record);
    std::fprintf(stdout, "%s\n", line.c_str());
  }
  // In JSON an empty history prints nothing, so a reader sees zero objects. The text form says so
  // in a line instead.
  if (records.empty() && !options.Json) {
    std::fprintf(stdout, "no records of %s on the server\n",
                 words::Visible(options.HistorySerial).c_str());
  }
  std::fflush(stdout);
  return kStationOk;
}

}  // namespace updater
