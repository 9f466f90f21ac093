#include "DailyLogFile.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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

void TDailyLogFile::Add(const TLogEntry& entry) {
  if (!enabled_ || !has_folder_) {
    return;
  }
  words::TLogFileRecord record = words::LogFileRecord(entry);
  waiting_.push_back({folder_ + record.Name, std::move(record.Bytes), 0});
  while (waiting_.size() > kMaxWaitingRecords) {
    // The oldest goes; one already begun in the file stays, so that no record is torn.
    const auto oldest = waiting_.front().Written == 0 ? waiting_.begin() : waiting_.begin() + 1;
    waiting_.erase(oldest);
    ++dropped_;
  }
}

std::optional<TDailyLogFile::TNotice> TDailyLogFile::Write() {
  // A failure keeps its record waiting, so an empty queue has nothing to tell either.
  if (!enabled_ || !has_folder_ || waiting_.empty()) {
    return std::nullopt;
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
    // The records of one day's file go through one open (a batch spans midnight at most).
    const std::string file = waiting_.front().File;
    size_t count = 1;
    while (count < waiting_.size() && waiting_[count].File == file) {
      ++count;
    }
    const int fd = Open(file, why);
    if (fd < 0) {
      return false;
    }
    const bool whole = WriteRecords(fd, count, why);
    ::close(fd);
    if (!whole) {
      return false;
    }
  }
  return true;
}

int TDailyLogFile::Open(const std::string& file, std::string& why) {
  // The folder is made only when the file cannot be opened without it, not for every batch.
  constexpr int kFlags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
  int fd = -1;
  bool make_folder = folder_.empty();  // no place at all: the folder's reason tells why
  if (!make_folder) {
    fd = ::open(file.c_str(), kFlags, 0644);
    make_folder = fd < 0 && (errno == ENOENT || errno == ENOTDIR);
  }
  if (make_folder) {
    if (const std::optional<TFolderError> error = MakeFolder(folder_)) {
      why = words::CannotMakeFolder(folder_, words::FolderErrorText(*error));
      return -1;
    }
    fd = ::open(file.c_str(), kFlags, 0644);
  }
  if (fd < 0) {
    why = words::CannotOpenFile(file, std::strerror(errno));
  }
  return fd;
}

bool TDailyLogFile::WriteRecords(int fd, size_t count, std::string& why) {
  constexpr size_t kPartsPerWrite = 64;
  while (count > 0) {
    std::array<iovec, kPartsPerWrite> parts{};
    const size_t used = std::min(count, kPartsPerWrite);
    for (size_t i = 0; i < used; ++i) {
      TRecord& record = waiting_[i];
      parts[i] = {record.Bytes.data() + record.Written, record.Bytes.size() - record.Written};
    }
    const ssize_t n = ::writev(fd, parts.data(), static_cast<int>(used));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      why = words::CannotWriteFile(waiting_.front().File, n < 0 ? std::strerror(errno) : "0");
      return false;
    }
    // The bytes taken finish the records in order; a record the disk took only in part keeps
    // its rest, which goes first the next time.
    auto taken = static_cast<size_t>(n);
    while (taken > 0) {
      TRecord& record = waiting_.front();
      const size_t rest = record.Bytes.size() - record.Written;
      if (taken < rest) {
        record.Written += taken;
        break;
      }
      taken -= rest;
      waiting_.pop_front();
      --count;
    }
  }
  return true;
}

}  // namespace updater
