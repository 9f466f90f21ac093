#pragma once
// One finished flash job as it is kept and sent: the fields of the station's report row, with
// the device named by its library kind and its serial as text, plus what makes the record
// stand alone on a shared server (a unique job id, the program and its version, the image's
// file name).
//
// Threads: plain values; the functions have no shared state.

#include <cstdint>
#include <string>

#include "RecordsError.h"

namespace updater::records {

inline constexpr char kProgramUpdater[] = "veltorium-updater";
inline constexpr char kProgramStation[] = "veltorium-station";

struct TFlashRecord {
  std::string JobId;     // UUID, lower case without braces; the key on the server
  std::string Finished;  // local time the job ended, ISO 8601 with milliseconds and its offset
  std::string Host;
  std::string Program;  // kProgramUpdater or kProgramStation
  std::string ProgramVersion;
  std::string DeviceKind;  // the library's kind: "ftdi" or "ql"
  std::string Serial;      // as the library lists it ("0001234" and "1234" are two trackers)
  uint32_t ProcessorId = 0;
  std::string FirmwareBefore;
  std::string BootLoader;
  std::string ImageVersion;
  std::string ImageSha256;  // lower-case hex of the bytes this job flashed
  std::string ImageFile;    // the image file's name; empty for the embedded image
  int32_t ResultCode = 0;   // 0: flashed
  std::string ResultText;
  int64_t DurationMs = 0;
  int32_t Retries = 0;
  int32_t SectorsErased = 0;
  int32_t SectorsWritten = 0;

  bool operator==(const TFlashRecord&) const = default;
};

// A fresh job id.
std::string NewJobId();
// The local time now in the form Finished wants ("2025-12-10T17:25:04.511+01:00").
std::string LocalTimeNow();

// kBadRecord with the field's name when the record could not be stored or sent as it is: a job
// id that is no UUID, a time without its offset, an empty host, program, kind or serial, a
// checksum that is not 64 hex digits (empty is allowed), a negative count. Text fields are
// not judged here: Sanitized() makes any bytes storable.
TError CheckRecord(const TFlashRecord& record);

// The record with every text field made valid UTF-8 without NUL characters (the server's text
// type takes nothing else): bad bytes and NULs become U+FFFD, so nothing a device said is lost
// silently or able to stop the records behind it.
TFlashRecord Sanitized(TFlashRecord record);

}  // namespace updater::records
