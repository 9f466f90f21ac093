/*
 * Keeps flash records in a local SQLite file until they are removed by job id. Open makes the
 * file's folder if it is missing, opens or creates the file, and sets up the write-ahead log, full
 * sync and the table, retrying while another program holds the file. Put sanitizes and checks a
 * record and then stores it. A record whose job id is already stored is ignored. Oldest reads
 * records in the order they were stored, Remove deletes a list of job ids in one transaction, and
 * Count gives how many are waiting. Every failure comes back as kOutboxBusy or kOutboxFailed with
 * SQLite's message.
 */
#include "Outbox.h"

#include <sqlite3.h>

#include <initializer_list>
#include <thread>
#include <utility>

namespace updater::records {

namespace {

constexpr char kFileName[] = "records-outbox.sqlite3";

// The record's columns in the order of every statement below.
constexpr char kColumns[] =
    "job_id, finished, host, program, program_version, device_kind, serial, processor_id, "
    "firmware_before, boot_loader, image_version, image_sha256, image_file, result_code, "
    "result_text, duration_ms, retries, sectors_erased, sectors_written";

// seq gives the insertion order that Oldest follows, and AUTOINCREMENT keeps a deleted seq from
// being used again. The UNIQUE job_id is what lets Put's INSERT OR IGNORE drop a second copy of a
// record.
constexpr char kCreate[] =
    "CREATE TABLE IF NOT EXISTS outbox ("
    " seq INTEGER PRIMARY KEY AUTOINCREMENT,"
    " job_id TEXT NOT NULL UNIQUE, finished TEXT NOT NULL, host TEXT NOT NULL,"
    " program TEXT NOT NULL, program_version TEXT NOT NULL, device_kind TEXT NOT NULL,"
    " serial TEXT NOT NULL, processor_id INTEGER NOT NULL, firmware_before TEXT NOT NULL,"
    " boot_loader TEXT NOT NULL, image_version TEXT NOT NULL, image_sha256 TEXT NOT NULL,"
    " image_file TEXT NOT NULL, result_code INTEGER NOT NULL, result_text TEXT NOT NULL,"
    " duration_ms INTEGER NOT NULL, retries INTEGER NOT NULL, sectors_erased INTEGER NOT NULL,"
    " sectors_written INTEGER NOT NULL)";

TError FromSqlite(sqlite3* db, int code, const std::string& what) {
  // SQLITE_OPEN_EXRESCODE makes SQLite return extended codes, and the low byte holds the primary
  // code. Every busy or locked variant therefore maps to kOutboxBusy. Without a handle, the code's
  // own text is used instead of the handle's last message.
  const int primary = code & 0xff;
  const std::string text =
      what + ": " + (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code));
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
    return {TFault::kOutboxBusy, text};
  }
  return {TFault::kOutboxFailed, text};
}

// A prepared statement that cannot be forgotten.
class TStatement {
 public:
  // A failed prepare leaves stmt_ null, and finalizing null does nothing. Callers must check
  // PrepareCode before binding or stepping.
  TStatement(sqlite3* db, const char* sql) {
    code_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
  }
  ~TStatement() { sqlite3_finalize(stmt_); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  int PrepareCode() const { return code_; }
  sqlite3_stmt* Get() const { return stmt_; }
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string may go away right after binding.
  // Binding with an explicit length keeps every byte of the text.
  void Text(int index, const std::string& text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void Int(int index, int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
  std::string ColumnText(int index) const {
    // The text pointer must be fetched before the byte count, in that order. A NULL column reads
    // as an empty string.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    return text != nullptr
               ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, index)))
               : std::string();
  }
  int64_t ColumnInt(int index) const { return sqlite3_column_int64(stmt_, index); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int code_ = SQLITE_OK;
};

// Runs statements that return no rows.
int Exec(sqlite3* db, const char* sql) {
  // Every statement in the text is run in turn, and the first failure stops the rest.
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

}  // namespace

std::string OutboxPathFor(const TUserFolders& user) {
  // Without a state folder there is no path, and Open turns an empty path into kOutboxFailed.
  if (user.state_home.empty()) {
    return {};
  }
  return user.state_home + "/" + kUserFolderName + "/" + kFileName;
}

std::unique_ptr<TOutbox> TOutbox::Open(const std::string& path, TError& error,
                                       std::chrono::milliseconds busy_wait) {
  error = {};
  if (path.empty()) {
    error = {TFault::kOutboxFailed, "no folder for the outbox (no home folder)"};
    return nullptr;
  }
  // A path with no slash, or with only a leading slash, names no folder to make.
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (const std::optional<TFolderError> failure = MakeFolder(path.substr(0, slash))) {
      error = {TFault::kOutboxFailed,
               "the outbox's folder cannot be made" +
                   (failure->Detail.empty() ? std::string() : ": " + failure->Detail)};
      return nullptr;
    }
  }
  sqlite3* db = nullptr;
  // NOMUTEX drops SQLite's per-connection lock, so a TOutbox must be used by one thread at a time.
  const int opened = sqlite3_open_v2(
      path.c_str(), &db,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
      nullptr);
  // From here the object owns the handle, also when opening failed (SQLite hands one back).
  std::unique_ptr<TOutbox> outbox(new TOutbox(path, db));
  if (opened != SQLITE_OK) {
    error = FromSqlite(db, opened, path);
    return nullptr;
  }
  // The busy timeout makes later statements wait for another program's lock for up to busy_wait
  // before they fail as busy.
  sqlite3_busy_timeout(db, static_cast<int>(busy_wait.count()));
  // Switching to the write-ahead log needs the file to itself for a moment, and SQLite does
  // not wait for that by itself: another program opening it at the same time is waited for
  // here, within the same limit.
  const auto give_up = std::chrono::steady_clock::now() + busy_wait;
  int code = SQLITE_OK;
  for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL", kCreate}) {
    // Each setup statement is retried every 5 ms while it fails as busy and give_up has not
    // passed. A busy_wait of 2000 ms allows about 400 tries. The first statement that still fails
    // stops the setup, and its code becomes the error.
    while ((code = Exec(db, sql)) != SQLITE_OK && (code & 0xff) == SQLITE_BUSY &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (code != SQLITE_OK) {
      break;
    }
  }
  if (code != SQLITE_OK) {
    error = FromSqlite(db, code, path);
    return nullptr;
  }
  return outbox;
}

TOutbox::~TOutbox() {
  sqlite3_close_v2(db_);
}

TError TOutbox::Put(const TFlashRecord& given) {
  // Sanitizing comes first, so bad bytes in a text field are stored as U+FFFD instead of failing
  // the check.
  const TFlashRecord record = Sanitized(given);
  if (TError bad = CheckRecord(record)) {
    return bad;
  }
  // A record whose job id is already stored inserts nothing and still returns no error.
  const std::string sql = std::string("INSERT OR IGNORE INTO outbox (") + kColumns +
                          ") VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
  TStatement insert(db_, sql.c_str());
  if (insert.PrepareCode() != SQLITE_OK) {
    return FromSqlite(db_, insert.PrepareCode(), "outbox");
  }
  insert.Text(1, record.JobId);
  insert.Text(2, record.Finished);
  insert.Text(3, record.Host);
  insert.Text(4, record.Program);
  insert.Text(5, record.ProgramVersion);
  insert.Text(6, record.DeviceKind);
  insert.Text(7, record.Serial);
  // The bind indexes 1 to 19 follow kColumns, and so do the read indexes 0 to 18 in Oldest: all
  // three must change together.
  insert.Int(8, record.ProcessorId);
  insert.Text(9, record.FirmwareBefore);
  insert.Text(10, record.BootLoader);
  insert.Text(11, record.ImageVersion);
  insert.Text(12, record.ImageSha256);
  insert.Text(13, record.ImageFile);
  insert.Int(14, record.ResultCode);
  insert.Text(15, record.ResultText);
  insert.Int(16, record.DurationMs);
  insert.Int(17, record.Retries);
  insert.Int(18, record.SectorsErased);
  insert.Int(19, record.SectorsWritten);
  // One statement is one transaction: it returns after the commit was synced.
  const int code = sqlite3_step(insert.Get());
  if (code != SQLITE_DONE) {
    return FromSqlite(db_, code, "outbox");
  }
  return {};
}

TError TOutbox::Oldest(size_t limit, std::vector<TFlashRecord>& records) {
  // records is cleared on entry and again on any failure, so the caller gets either every row read
  // or none.
  records.clear();
  const std::string sql = std::string("SELECT ") + kColumns + " FROM outbox ORDER BY seq LIMIT ?";
  TStatement select(db_, sql.c_str());
  if (select.PrepareCode() != SQLITE_OK) {
    return FromSqlite(db_, select.PrepareCode(), "outbox");
  }
  select.Int(1, static_cast<int64_t>(limit));
  int code = SQLITE_OK;
  while ((code = sqlite3_step(select.Get())) == SQLITE_ROW) {
    TFlashRecord r;
    r.JobId = select.ColumnText(0);
    r.Finished = select.ColumnText(1);
    r.Host = select.ColumnText(2);
    r.Program = select.ColumnText(3);
    r.ProgramVersion = select.ColumnText(4);
    r.DeviceKind = select.ColumnText(5);
    r.Serial = select.ColumnText(6);
    // The casts narrow the stored integers back to the record's field types, which Put wrote from
    // the same types.
    r.ProcessorId = static_cast<uint32_t>(select.ColumnInt(7));
    r.FirmwareBefore = select.ColumnText(8);
    r.BootLoader = select.ColumnText(9);
    r.ImageVersion = select.ColumnText(10);
    r.ImageSha256 = select.ColumnText(11);
    r.ImageFile = select.ColumnText(12);
    r.ResultCode = static_cast<int32_t>(select.ColumnInt(13));
    r.ResultText = select.ColumnText(14);
    r.DurationMs = select.ColumnInt(15);
    r.Retries = static_cast<int32_t>(select.ColumnInt(16));
    r.SectorsErased = static_cast<int32_t>(select.ColumnInt(17));
    r.SectorsWritten = static_cast<int32_t>(select.ColumnInt(18));
    records.push_back(std::move(r));
  }
  if (code != SQLITE_DONE) {
    records.clear();
    return FromSqlite(db_, code, "outbox");
  }
  return {};
}

TError TOutbox::Remove(const std::vector<std::string>& job_ids, int64_t& removed) {
  removed = 0;
  // BEGIN IMMEDIATE takes the write lock at once, so a busy file fails here, after the busy
  // timeout, instead of at COMMIT.
  int code = Exec(db_, "BEGIN IMMEDIATE");
  if (code != SQLITE_OK) {
    return FromSqlite(db_, code, "outbox");
  }
  {
    TStatement remove(db_, "DELETE FROM outbox WHERE job_id = ?");
    code = remove.PrepareCode();
    // Each step adds the rows it deleted: an id that is not stored adds 0, and an id listed twice
    // is counted only once. The reset clears the statement so the next id can be bound.
    for (size_t i = 0; code == SQLITE_OK && i < job_ids.size(); ++i) {
      remove.Text(1, job_ids[i]);
      code = sqlite3_step(remove.Get());
      if (code == SQLITE_DONE) {
        removed += sqlite3_changes(db_);
        code = sqlite3_reset(remove.Get());
      }
    }
  }
  // The statement is finalized at the end of the block above, before COMMIT or ROLLBACK runs.
  if (code == SQLITE_OK) {
    code = Exec(db_, "COMMIT");
  }
  // On any failure the whole transaction is rolled back and removed goes back to 0, so either
  // every listed id is removed or none is.
  if (code != SQLITE_OK) {
    const TError error = FromSqlite(db_, code, "outbox");
    Exec(db_, "ROLLBACK");
    removed = 0;
    return error;
  }
  return {};
}

TError TOutbox::Count(int64_t& count) {
  count = 0;
  TStatement select(db_, "SELECT count(*) FROM outbox");
  if (select.PrepareCode() != SQLITE_OK) {
    return FromSqlite(db_, select.PrepareCode(), "outbox");
  }
  // count(*) always yields one row, so anything other than SQLITE_ROW is an error.
  const int code = sqlite3_step(select.Get());
  if (code != SQLITE_ROW) {
    return FromSqlite(db_, code, "outbox");
  }
  count = select.ColumnInt(0);
  return {};
}

}  // namespace updater::records
