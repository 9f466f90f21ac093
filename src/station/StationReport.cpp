#include "StationReport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "StationWords.h"

namespace updater {

namespace {

constexpr auto kLockPoll = std::chrono::milliseconds(50);
// Far longer than any row the station writes (its outside texts are short and escaped).
constexpr size_t kLongestTornRow = 64 * 1024;

std::string ErrnoText(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, off_t size, std::string& text) {
  text.resize(static_cast<size_t>(size));
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::pread(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

size_t CompleteRowsLength(const std::string& text) {
  bool quoted = false;
  size_t complete = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      // A doubled quote inside a quoted field flips twice: the state comes out right.
      quoted = !quoted;
    } else if (c == '\n' && !quoted) {
      complete = i + 1;
    }
  }
  return complete;
}

TStationReport::TResult TStationReport::Open(std::string& reason) {
  return WriteLocked({}, reason);
}

TStationReport::TResult TStationReport::Append(const std::string& row, std::string& reason) {
  return WriteLocked(row, reason);
}

TStationReport::TResult TStationReport::WriteLocked(const std::string& text, std::string& reason) {
  const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    reason = ErrnoText(path_);
    return TResult::Failed;
  }
  // Closing the file lets go of the lock, on every way out.
  struct TCloser {
    int fd;
    ~TCloser() { ::close(fd); }
  } closer{fd};

  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_.MaxMs);
  bool told = false;
  while (::fcntl(fd, F_SETLK, &lock) != 0) {
    if (errno != EACCES && errno != EAGAIN && errno != EINTR) {
      reason = ErrnoText("lock " + path_);
      return TResult::Failed;
    }
    if (!told) {
      told = true;
      struct flock holder = lock;
      const pid_t pid =
          ::fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK ? holder.l_pid : 0;
      if (wait_.Waiting) {
        wait_.Waiting(pid);
      }
    }
    if (wait_.Interrupted && wait_.Interrupted()) {
      reason = "the report is locked by another program; a signal ended the wait";
      return TResult::Interrupted;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      reason = "the report stayed locked by another program";
      return TResult::Locked;
    }
    std::this_thread::sleep_for(kLockPoll);
  }

  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    reason = ErrnoText("stat " + path_);
    return TResult::Failed;
  }
  // A torn last row goes, whatever byte the tear fell on; the complete rows stay as they are.
  std::string content;
  if (!ReadAll(fd, info.st_size, content)) {
    reason = ErrnoText("read " + path_);
    return TResult::Failed;
  }
  const size_t complete = CompleteRowsLength(content);
  // A torn row is a part of one row; more than any row can be is no tear but a file that is
  // no report of ours (a wrong --report, a quote opened and never closed), and is left alone.
  if (content.size() - complete > kLongestTornRow) {
    reason = path_ + ": its last " + std::to_string(content.size() - complete) +
             " bytes are no CSV row; the file is not changed";
    return TResult::Failed;
  }
  if (complete != content.size() && ::ftruncate(fd, static_cast<off_t>(complete)) != 0) {
    reason = ErrnoText("truncate " + path_);
    return TResult::Failed;
  }
  // The header goes into an empty file only, and before the first row.
  std::string out = complete == 0 ? words::CsvHeader() : std::string();
  out += text;
  if (out.empty()) {
    return TResult::Written;
  }
  const off_t end = static_cast<off_t>(complete);
  if (::lseek(fd, end, SEEK_SET) != end || !WriteAll(fd, out) || ::fsync(fd) != 0) {
    reason = ErrnoText(path_);
    // Whatever of the row reached the file is cut off again, so that the next row starts on
    // a row boundary even if this process ends now.
    [[maybe_unused]] const int cut = ::ftruncate(fd, end);
    return TResult::Failed;
  }
  return TResult::Written;
}

}  // namespace updater
