#pragma once
// What the records' tests share: made-up records, a temporary outbox folder, the sender's
// status as the test sees it, and waiting for a condition with a generous limit.
//
// Threads: TStatusLog takes statuses on the sender's thread and is read on the test's.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "FlashRecord.h"
#include "RecordSender.h"

namespace test {

// A complete record for this station and tracker, with a new job id; n varies its numbers.
updater::records::TFlashRecord MakeRecord(const std::string& host, const std::string& kind,
                                          const std::string& serial, int n);

// The record's fields as the server's check query writes them (see kServerRows).
std::string RowText(const updater::records::TFlashRecord& record);
// Every record on the server as job id -> RowText, by the superuser.
inline constexpr char kServerRows[] =
    "SELECT job_id::text, concat_ws('|', finished, host, program, program_version, device_kind,"
    " serial, processor_id, firmware_before, boot_loader, image_version, image_sha256,"
    " image_file, result_code, result_text, duration_ms, retries, sectors_erased,"
    " sectors_written) FROM flash_records";

// A fresh folder under the system's temporary folder, removed with the object.
class TTempFolder {
 public:
  TTempFolder();
  ~TTempFolder();
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Polls until the condition holds or the limit passes; true when it held.
bool WaitFor(const std::function<bool()>& condition,
             std::chrono::seconds limit = std::chrono::seconds(180));

class TStatusLog {
 public:
  updater::records::TRecordSender::TStatusCallback Callback();
  updater::records::TSenderStatus Last();
  // Every problem reported so far, in order.
  std::vector<updater::records::TError> Problems();

 private:
  std::mutex mutex_;
  updater::records::TSenderStatus last_;
  std::vector<updater::records::TError> problems_;
};

}  // namespace test
