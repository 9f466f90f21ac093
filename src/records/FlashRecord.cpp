/*
 * Builds, checks and cleans TFlashRecord values. NewJobId and LocalTimeNow produce the id and time
 * fields in the exact forms CheckRecord later accepts. Sanitized first makes every text field
 * valid UTF-8 without NULs, and CheckRecord then judges the fields that must have a fixed form.
 * FaultName gives each TFault a fixed lower-case name.
 */
#include "FlashRecord.h"

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <initializer_list>

namespace updater::records {

namespace {

TError Bad(const char* field, const std::string& what) {
  return {TFault::kBadRecord, std::string(field) + ": " + what};
}

// Returns true for an empty string, so callers that need a fixed length must check the length
// separately.
bool IsLowerHex(const std::string& text) {
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

// 8-4-4-4-12 lower-case hex digits, as NewJobId() writes them.
bool IsJobId(const std::string& text) {
  // Dashes must sit at positions 8, 13, 18 and 23 and every other character must be lower-case
  // hex, which gives 8+4+4+4+12 digits and 4 dashes, 36 characters in all.
  if (text.size() != 36) {
    return false;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !IsLowerHex(text.substr(i, 1))) {
      return false;
    }
  }
  return true;
}

// fromUtf8 turns malformed byte sequences into U+FFFD. NUL characters decode without error, so
// they are replaced separately.
std::string Clean(const std::string& text) {
  const QString decoded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  QString safe = decoded;
  safe.replace(QChar(0), QChar(QChar::ReplacementCharacter));
  return safe.toStdString();
}

}  // namespace

// A value outside the listed enumerators falls out of the switch and gets "unknown".
const char* FaultName(TFault fault) {
  switch (fault) {
    case TFault::kNone:
      return "none";
    case TFault::kBadConnection:
      return "bad_connection";
    case TFault::kPasswordInConnection:
      return "password_in_connection";
    case TFault::kUnreachable:
      return "unreachable";
    case TFault::kBadCredentials:
      return "bad_credentials";
    case TFault::kRefused:
      return "refused";
    case TFault::kNoRights:
      return "no_rights";
    case TFault::kServerError:
      return "server_error";
    case TFault::kBadRecord:
      return "bad_record";
    case TFault::kOutboxBusy:
      return "outbox_busy";
    case TFault::kOutboxFailed:
      return "outbox_failed";
  }
  return "unknown";
}

std::string NewJobId() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

std::string LocalTimeNow() {
  const QDateTime now = QDateTime::currentDateTime();
  // Converting to a fixed offset from UTC makes the ISO text carry that offset, for example
  // +01:00, which CheckRecord requires.
  return now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs).toStdString();
}

TError CheckRecord(const TFlashRecord& record) {
  if (!IsJobId(record.JobId)) {
    return Bad("job id", "not a lower-case UUID");
  }
  // Only a time with its offset names one instant; the server keeps both the instant and the
  // station's own wall-clock day.
  const QDateTime finished =
      QDateTime::fromString(QString::fromStdString(record.Finished), Qt::ISODateWithMs);
  // A parsed time whose timeSpec is LocalTime had no offset in its text. Years are held to 1
  // through 9999, the range a four-digit ISO year can write.
  if (!finished.isValid() || finished.timeSpec() == Qt::LocalTime || finished.date().year() < 1 ||
      finished.date().year() > 9999) {
    return Bad("finished", "not an ISO 8601 time with its offset");
  }
  if (record.Host.empty()) {
    return Bad("host", "empty");
  }
  if (record.Program.empty()) {
    return Bad("program", "empty");
  }
  if (record.DeviceKind.empty()) {
    return Bad("device kind", "empty");
  }
  if (record.Serial.empty()) {
    return Bad("serial", "empty");
  }
  if (!record.ImageSha256.empty() &&
      (record.ImageSha256.size() != 64 || !IsLowerHex(record.ImageSha256))) {
    return Bad("image SHA-256", "not 64 lower-case hex digits");
  }
  if (record.DurationMs < 0 || record.Retries < 0 || record.SectorsErased < 0 ||
      record.SectorsWritten < 0) {
    return Bad("counts", "negative");
  }
  return {};
}

TFlashRecord Sanitized(TFlashRecord record) {
  for (std::string* text :
       {&record.JobId, &record.Finished, &record.Host, &record.Program, &record.ProgramVersion,
        &record.DeviceKind, &record.Serial, &record.FirmwareBefore, &record.BootLoader,
        &record.ImageVersion, &record.ImageSha256, &record.ImageFile, &record.ResultText}) {
    *text = Clean(*text);
  }
  return record;
}

}  // namespace updater::records
