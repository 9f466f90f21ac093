#pragma once
// The local outbox: every finished job's record is committed here before the job is shown as
// finished, and stays until a server has committed it. SQLite (libsqlite3), one file per user
// in the user's state folder, shared by every program of that user: the window, a station and
// the senders of both may have it open at once. Its write-ahead log lets readers go on while
// one writer commits; each commit is synced (synchronous=FULL), so a record Put() has returned
// for survives kill -9 and a power cut as far as the disk keeps its word. SQLite's locks need
// a local file system: the state folder is one, a network share would not be.
//
// A record is keyed by its job id: putting the same job twice keeps the first.
//
// Threads: one TOutbox is one SQLite connection, used by one thread at a time (the owner's).
// Several TOutbox objects, in one process or several, may use the same file at once. Ownership:
// the caller owns the object; the file outlives it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DataFolders.h"
#include "FlashRecord.h"
#include "RecordsError.h"

struct sqlite3;

namespace updater::records {

// The outbox's file under the user's state folder; empty when there is no such folder.
std::string OutboxPathFor(const TUserFolders& user);

class TOutbox {
 public:
  // How long a write waits for another program's write to end before it gives up with
  // kOutboxBusy. Another writer holds the file for a few milliseconds per commit.
  static constexpr std::chrono::milliseconds kDefaultBusyWait{10'000};

  // Opens (and makes, with its folder) the outbox at path. Null with the reason when it cannot.
  static std::unique_ptr<TOutbox> Open(const std::string& path, TError& error,
                                       std::chrono::milliseconds busy_wait = kDefaultBusyWait);
  ~TOutbox();
  TOutbox(const TOutbox&) = delete;
  TOutbox& operator=(const TOutbox&) = delete;

  // Checks the record (CheckRecord), makes its text storable (Sanitized) and commits it. Returns
  // only once the commit is on disk. On an error the record is not stored.
  TError Put(const TFlashRecord& record);

  // The oldest records still waiting, at most limit, oldest first.
  TError Oldest(size_t limit, std::vector<TFlashRecord>& records);
  // Removes these jobs (a server committed them); ids no longer there are skipped. removed
  // counts the records this call took out.
  TError Remove(const std::vector<std::string>& job_ids, int64_t& removed);
  TError Count(int64_t& count);

  const std::string& Path() const { return path_; }

 private:
  TOutbox(std::string path, sqlite3* db) : path_(std::move(path)), db_(db) {}

  std::string path_;
  sqlite3* db_;
};

}  // namespace updater::records
