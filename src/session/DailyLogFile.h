#pragma once
// The event log's daily file: YYYYMMDD.log in the Logs folder, one record per entry
// ("[dd.MM.yyyy hh:mm:ss.zzz]\t" line CR LF) in Windows-1251, written while it is switched on.
//
// A record that cannot be written (no folder, no file, a full disk) is kept and written before
// the next one once writing works again, so a disk that fills and empties again loses nothing
// (up to kMaxWaitingRecords; older records beyond that are dropped and counted). A record the
// disk took only in part is finished first, so the file never holds one record glued to a torn
// one. The first failure after a success comes back as a text to tell, once; so does the
// recovery.
//
// Records are queued one by one and written together: the event log hands its lines over in
// batches, and a batch goes through one open of its day's file and one write, instead of an
// open, a write and a close for each record (tens of jobs log a line for nearly every request).
//
// Threads: one thread uses it (the session's main thread, as a consumer of the event log).

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "LogEntry.h"

namespace updater {

class TDailyLogFile {
 public:
  static constexpr size_t kMaxWaitingRecords = 10000;

  // What a write has to tell: the first failure after a success, or that the file is written
  // again (with how many records were dropped meanwhile).
  struct TNotice {
    bool Failed = false;  // true: Text says why writing stopped; false: it works again
    std::string Text;     // the reason (failure only)
    size_t Dropped = 0;   // records dropped while it failed (recovery only)
  };

  // folder: the Logs folder with a trailing '/'; empty: there is no place for it (every write
  // fails). No record is written before a folder is set.
  void SetFolder(const std::string& folder);
  void SetEnabled(bool enabled) { enabled_ = enabled; }
  bool Enabled() const { return enabled_; }

  // Queues the entry's record behind any still waiting, when switched on.
  void Add(const TLogEntry& entry);
  // Writes every record waiting, in order.
  std::optional<TNotice> Write();

  size_t Waiting() const { return waiting_.size(); }

 private:
  struct TRecord {
    std::string File;    // the day's file it belongs to
    std::string Bytes;   // the whole record, Windows-1251
    size_t Written = 0;  // bytes of it already in the file
  };

  // Writes what waits, in order; false with the reason at the first record that fails.
  bool Drain(std::string& why);
  // Opens the file, making the folder when needed; -1 with the reason when it cannot.
  int Open(const std::string& file, std::string& why);
  // Writes the rest of the first `count` records waiting (all of one file) through fd, and
  // drops each once it is whole; false with the reason when the file takes no more.
  bool WriteRecords(int fd, size_t count, std::string& why);

  bool enabled_ = false;
  bool has_folder_ = false;
  std::string folder_;
  std::deque<TRecord> waiting_;
  bool failed_ = false;
  size_t dropped_ = 0;
};

}  // namespace updater
