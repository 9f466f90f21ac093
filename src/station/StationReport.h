#pragma once
// The station's production report: a CSV file (RFC 4180) with one row per finished job, for
// several stations that may append to one file on a network share. The words module renders
// the rows; this is the file.
//
// Every row is written whole with one write, under an exclusive POSIX record lock (fcntl, which
// network file systems honour), and synced to disk before the call returns: a killed station, a
// full disk or a power cut loses at most the row being written. Before a row is added, a torn
// last row (a writer killed, or a disk that filled, in the middle of it; the tear may fall
// inside a quoted field) is cut off, so that the file's rows are exactly its complete rows.
//
// A lock that another program holds is waited for a bounded time, said once, and given up
// when the user sends a signal meanwhile.
//
// Threads: main thread. The file is opened for each row and closed after it; nothing is held
// between rows.

#include <sys/types.h>

#include <functional>
#include <string>

namespace updater {

class TStationReport {
 public:
  // How a locked file is waited for.
  struct TWait {
    int MaxMs = 30000;
    // Asked every few ms while waiting: true gives the wait up (a signal came).
    std::function<bool()> Interrupted;
    // Told once per wait, with the holder's process id (0 when the system did not say).
    std::function<void(pid_t holder)> Waiting;
  };

  enum class TResult { Written, Failed, Locked, Interrupted };

  TStationReport(std::string path, TWait wait) : path_(std::move(path)), wait_(std::move(wait)) {}

  // Opens the file for appending (made when missing), mends a torn tail and writes the header
  // when it is empty. reason says why when the result is not Written.
  TResult Open(std::string& reason);
  // Appends one rendered row (ending with CR LF).
  TResult Append(const std::string& row, std::string& reason);

  const std::string& Path() const { return path_; }

 private:
  TResult WriteLocked(const std::string& text, std::string& reason);

  std::string path_;
  TWait wait_;
};

// The length of the part of a CSV text that ends with its last complete row: its last CR LF
// (or LF) outside quotes. 0 when no row is complete.
size_t CompleteRowsLength(const std::string& text);

}  // namespace updater
