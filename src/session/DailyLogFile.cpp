#include "DailyLogFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "DataFolders.h"
#include "Words.h"

namespace updater {

void TDailyLogFile::SetFolder(const std::string& folder) {
  folder_ = folder;
  has_folder_ = true;
}

std::optional<TDailyLogFile::TNotice> TDailyLogFile::Write(const TLogEntry& entry) {
  if (!enabled_ || !has_folder_) {
    return std::nullopt;
  }
  words::TLogFileRecord record = words::LogFileRecord(entry);
  waiting_.push_back({folder_ + record.Name, std::move(record.Bytes), 0});
  while (waiting_.size() > kMaxWaitingRecords) {
    // The oldest goes; one already begun in the file stays, so that no record is torn.
    const auto oldest = waiting_.front().Written == 0 ? waiting_.begin() : waiting_.begin() + 1;
    waiting_.erase(oldest);
    ++dropped_;
  }
  std::string why;
  if (!Drain(why)) {
    if (failed_) {
      return std::nullopt;
    }
    failed_ = true;
    return TNotice{true, why, 0};
  }
  if (!failed_) {
    return std::nullopt;
  }
  failed_ = false;
  TNotice recovered{false, {}, dropped_};
  dropped_ = 0;
  return recovered;
}

bool TDailyLogFile::Drain(std::string& why) {
  while (!waiting_.empty()) {
    if (!WriteRecord(waiting_.front(), why)) {
      return false;
    }
    waiting_.pop_front();
  }
  return true;
}

bool TDailyLogFile::WriteRecord(TRecord& record, std::string& why) {
  // The folder is made only when the file cannot be opened without it, not for every record.
  constexpr int kFlags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
  int fd = -1;
  bool make_folder = folder_.empty();  // no place at all: the folder's reason tells why
  if (!make_folder) {
    fd = ::open(record.File.c_str(), kFlags, 0644);
    make_folder = fd < 0 && (errno == ENOENT || errno == ENOTDIR);
  }
  if (make_folder) {
    if (const std::optional<TFolderError> error = MakeFolder(folder_)) {
      why = words::CannotMakeFolder(folder_, words::FolderErrorText(*error));
      return false;
    }
    fd = ::open(record.File.c_str(), kFlags, 0644);
  }
  if (fd < 0) {
    why = words::CannotOpenFile(record.File, std::strerror(errno));
    return false;
  }
  bool whole = true;
  while (record.Written < record.Bytes.size()) {
    const ssize_t n =
        ::write(fd, record.Bytes.data() + record.Written, record.Bytes.size() - record.Written);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      why = words::CannotWriteFile(record.File, n < 0 ? std::strerror(errno) : "0");
      whole = false;
      break;
    }
    record.Written += static_cast<size_t>(n);
  }
  ::close(fd);
  return whole;
}

}  // namespace updater
