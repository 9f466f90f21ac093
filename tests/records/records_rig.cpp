/*
 * Holds the data and helpers the records' tests share. MakeRecord() fills every field of a valid
 * record and gives it a new job id. RowText() joins the fields in the order of kServerRows, so a
 * server row compares as one string. TTempFolder owns a temporary directory, WaitFor() polls for a
 * condition, and TStatusLog gathers sender statuses behind a mutex for the test thread.
 */
#include "records_rig.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace test {

using updater::records::TFlashRecord;

TFlashRecord MakeRecord(const std::string& host, const std::string& kind, const std::string& serial,
                        int n) {
  // n varies the numbers. n = 3 gives processor id base+3, result code 5 with its error text, 0
  // retries, an image file name and 7 sectors written. n = 0 gives code 0, no image file and 8
  // sectors written.
  TFlashRecord r;
  r.JobId = updater::records::NewJobId();
  r.Finished = "2025-12-10T17:25:04.511+01:00";
  r.Host = host;
  r.Program = updater::records::kProgramStation;
  r.ProgramVersion = "1.0";
  r.DeviceKind = kind;
  r.Serial = serial;
  r.ProcessorId = 0x26013F37u + static_cast<uint32_t>(n);
  r.FirmwareBefore = "ROZI-1.15";
  r.BootLoader = "BOOT-1.5";
  r.ImageVersion = "ROZI-1.16";
  r.ImageSha256 = std::string(64, 'a');
  r.ImageFile = n % 2 ? "fw, \"new\".eraw" : "";
  r.ResultCode = n % 7 == 3 ? 5 : 0;
  r.ResultText = n % 7 == 3 ? "Ошибка 5" : "Обновление прошивки завершено успешно";
  r.DurationMs = 2314 + n;
  r.Retries = n % 3;
  r.SectorsErased = 8;
  r.SectorsWritten = 8 - n % 2;
  return r;
}

std::string RowText(const TFlashRecord& r) {
  std::string text;
  for (const std::string& field :
       {r.Finished, r.Host, r.Program, r.ProgramVersion, r.DeviceKind, r.Serial,
        std::to_string(r.ProcessorId), r.FirmwareBefore, r.BootLoader, r.ImageVersion,
        r.ImageSha256, r.ImageFile, std::to_string(r.ResultCode), r.ResultText,
        std::to_string(r.DurationMs), std::to_string(r.Retries), std::to_string(r.SectorsErased),
        std::to_string(r.SectorsWritten)}) {
    // Joined with '|' and no leading separator, matching concat_ws('|', ...).
    text += (text.empty() ? "" : "|") + field;
  }
  return text;
}

TTempFolder::TTempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "records-test.XXXXXX").string();
  // mkdtemp replaces XXXXXX in place. On failure path_ stays empty and the destructor removes
  // nothing.
  if (::mkdtemp(pattern.data()) != nullptr) {
    path_ = pattern;
  }
}

TTempFolder::~TTempFolder() {
  if (!path_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // The condition is tried before the clock, so one that already holds returns at once. Otherwise
  // it is polled every 20 ms.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

updater::records::TRecordSender::TStatusCallback TStatusLog::Callback() {
  // Captures this, so the log must outlive the sender that calls it.
  return [this](const updater::records::TSenderStatus& status) {
    std::lock_guard lock(mutex_);
    // A problem is kept only when it differs from the last one kept, so a repeated report appears
    // once.
    if (status.Problem && (problems_.empty() || !(problems_.back() == status.Problem))) {
      problems_.push_back(status.Problem);
    }
    last_ = status;
  };
}

updater::records::TSenderStatus TStatusLog::Last() {
  std::lock_guard lock(mutex_);
  return last_;
}

std::vector<updater::records::TError> TStatusLog::Problems() {
  std::lock_guard lock(mutex_);
  return problems_;
}

}  // namespace test
