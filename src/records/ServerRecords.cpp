#include "ServerRecords.h"

#include <charconv>
#include <optional>

namespace updater::records {

namespace {

// Each step takes the schema from the version before it to its own; steps never change once
// released, a change is a new step.
constexpr const char* kSteps[] = {
    // 1: the records.
    "CREATE TABLE flash_records ("
    " job_id uuid PRIMARY KEY,"
    " finished text NOT NULL,"  // as the station wrote it: local time with its offset
    " finished_at timestamptz NOT NULL,"
    " host text NOT NULL, program text NOT NULL, program_version text NOT NULL,"
    " device_kind text NOT NULL, serial text NOT NULL, processor_id bigint NOT NULL,"
    " firmware_before text NOT NULL, boot_loader text NOT NULL, image_version text NOT NULL,"
    " image_sha256 text NOT NULL, image_file text NOT NULL, result_code integer NOT NULL,"
    " result_text text NOT NULL, duration_ms bigint NOT NULL, retries integer NOT NULL,"
    " sectors_erased integer NOT NULL, sectors_written integer NOT NULL,"
    " received_at timestamptz NOT NULL DEFAULT now())",
    // 2: a unit's records found by its identity, and the views a site's tools read.
    "CREATE INDEX flash_records_unit ON flash_records (device_kind, serial, finished_at DESC);"
    "CREATE VIEW tracker_latest_flash AS"
    " SELECT DISTINCT ON (device_kind, serial)"
    "  device_kind, serial, finished, finished_at, host, program, program_version,"
    "  processor_id, firmware_before, boot_loader, image_version, image_sha256, image_file,"
    "  job_id"
    " FROM flash_records WHERE result_code = 0"
    " ORDER BY device_kind, serial, finished_at DESC, job_id;"
    "CREATE VIEW station_day AS"
    " SELECT host, day,"
    "  coalesce(sum(n) FILTER (WHERE result_code = 0), 0)::bigint AS flashed,"
    "  coalesce(sum(n) FILTER (WHERE result_code <> 0), 0)::bigint AS failed,"
    "  jsonb_object_agg(result_code::text, n) AS by_result_code"
    " FROM (SELECT host, left(finished, 10)::date AS day, result_code, count(*) AS n"
    "       FROM flash_records GROUP BY 1, 2, 3) AS counted"
    " GROUP BY host, day"};
static_assert(std::size(kSteps) == kSchemaVersion);

constexpr char kColumns[] =
    "job_id, finished, host, program, program_version, device_kind, serial, processor_id, "
    "firmware_before, boot_loader, image_version, image_sha256, image_file, result_code, "
    "result_text, duration_ms, retries, sectors_erased, sectors_written";
constexpr int kColumnCount = 19;

std::string Value(const TResult& result, int row, int column) {
  return std::string(PQgetvalue(result.get(), row, column),
                     static_cast<size_t>(PQgetlength(result.get(), row, column)));
}

template <typename T>
T Number(const std::string& text) {
  T value{};
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace

TError SchemaVersion(TServerLink& link, int interrupt_fd, int& version) {
  version = 0;
  TResult result;
  // Read from the catalog as a query, not looked up by name: a name looked up before the table
  // existed stays "missing" in this connection's caches until its next transaction begins.
  if (TError error = link.Exec(
          "SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n"
          " ON n.oid = c.relnamespace WHERE c.relname = 'flash_records_schema'"
          " AND n.nspname = current_schema())",
          {}, &result, interrupt_fd)) {
    return error;
  }
  if (Value(result, 0, 0) != "t") {
    return {};
  }
  if (TError error = link.Exec("SELECT coalesce(max(version), 0) FROM flash_records_schema", {},
                               &result, interrupt_fd)) {
    return error;
  }
  version = Number<int>(Value(result, 0, 0));
  return {};
}

namespace {

// One transaction under a transaction's advisory lock (which a connection pooler in
// transaction mode keeps whole, unlike a session's lock).
TError MigrateOnce(TServerLink& link, int interrupt_fd, int target) {
  TError error = link.Exec("BEGIN", interrupt_fd);
  if (!error) {
    error =
        link.Exec("SELECT pg_advisory_xact_lock(hashtext('flash_records_schema'))", interrupt_fd);
  }
  int version = 0;
  if (!error) {
    // Whoever waited for the lock finds the work done by the one before it.
    error = SchemaVersion(link, interrupt_fd, version);
  }
  if (!error && version == 0) {
    error = link.Exec("CREATE TABLE flash_records_schema (version integer NOT NULL)", interrupt_fd);
  }
  for (int step = version + 1; !error && step <= target; ++step) {
    error = link.Exec(kSteps[step - 1], interrupt_fd);
  }
  if (!error && version < target) {
    error =
        link.Exec("DELETE FROM flash_records_schema; INSERT INTO flash_records_schema VALUES (" +
                      std::to_string(target) + ")",
                  interrupt_fd);
  }
  if (!error) {
    error = link.Exec("COMMIT", interrupt_fd);
  }
  if (error && !link.Broken()) {
    link.Exec("ROLLBACK", interrupt_fd);
  }
  return error;
}

}  // namespace

TError MigrateSchema(TServerLink& link, int interrupt_fd, int target) {
  int version = 0;
  if (TError error = SchemaVersion(link, interrupt_fd, version)) {
    return error;
  }
  if (version >= target) {
    return {};
  }
  TError error;
  // A second try in a fresh transaction: one that began while another connection was making the
  // tables may still find them missing by name after the lock, and then collide with them.
  for (int attempt = 0; attempt < 2; ++attempt) {
    error = MigrateOnce(link, interrupt_fd, target);
    if (!error || error.Fault != TFault::kServerError || link.Broken()) {
      break;
    }
  }
  return error;
}

TError InsertRecords(TServerLink& link, const std::vector<TFlashRecord>& records,
                     int interrupt_fd) {
  if (records.empty()) {
    return {};
  }
  std::string sql =
      std::string("INSERT INTO flash_records (") + kColumns + ", finished_at) VALUES ";
  std::vector<std::optional<std::string>> params;
  params.reserve(records.size() * kColumnCount);
  for (size_t i = 0; i < records.size(); ++i) {
    const TFlashRecord& r = records[i];
    const int base = static_cast<int>(i) * kColumnCount;
    sql += i == 0 ? "(" : ",(";
    // Appended piece by piece: g++ 12 at -O3 takes "$" + a temporary for an overlapping copy
    // (a false -Wrestrict).
    for (int c = 1; c <= kColumnCount; ++c) {
      sql += '$';
      sql += std::to_string(base + c);
      sql += c == 1 ? "::uuid," : c == 2 ? "::text," : ",";
    }
    sql += '$';
    sql += std::to_string(base + 2);
    sql += "::timestamptz)";
    for (const std::string& text :
         {r.JobId, r.Finished, r.Host, r.Program, r.ProgramVersion, r.DeviceKind, r.Serial,
          std::to_string(r.ProcessorId), r.FirmwareBefore, r.BootLoader, r.ImageVersion,
          r.ImageSha256, r.ImageFile, std::to_string(r.ResultCode), r.ResultText,
          std::to_string(r.DurationMs), std::to_string(r.Retries), std::to_string(r.SectorsErased),
          std::to_string(r.SectorsWritten)}) {
      params.emplace_back(text);
    }
  }
  sql += " ON CONFLICT (job_id) DO NOTHING";
  return link.Exec(sql, params, nullptr, interrupt_fd);
}

TError History(const std::string& conninfo, const std::string& program, const std::string& kind,
               const std::string& serial, std::vector<TFlashRecord>& records) {
  records.clear();
  TError error;
  const std::unique_ptr<TServerLink> link = TServerLink::Connect(conninfo, program, -1, error);
  if (!link) {
    return error;
  }
  TResult result;
  error = link->Exec(std::string("SELECT ") + kColumns +
                         " FROM flash_records WHERE serial = $1 AND ($2 = '' OR device_kind = $2)"
                         " ORDER BY finished_at DESC, job_id",
                     {serial, kind}, &result, -1);
  if (error) {
    // No table yet: nothing was ever sent to this database.
    const char* state = result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
    if (state != nullptr && std::string(state) == "42P01") {
      return {};
    }
    return error;
  }
  const int rows = PQntuples(result.get());
  for (int i = 0; i < rows; ++i) {
    TFlashRecord r;
    r.JobId = Value(result, i, 0);
    r.Finished = Value(result, i, 1);
    r.Host = Value(result, i, 2);
    r.Program = Value(result, i, 3);
    r.ProgramVersion = Value(result, i, 4);
    r.DeviceKind = Value(result, i, 5);
    r.Serial = Value(result, i, 6);
    r.ProcessorId = Number<uint32_t>(Value(result, i, 7));
    r.FirmwareBefore = Value(result, i, 8);
    r.BootLoader = Value(result, i, 9);
    r.ImageVersion = Value(result, i, 10);
    r.ImageSha256 = Value(result, i, 11);
    r.ImageFile = Value(result, i, 12);
    r.ResultCode = Number<int32_t>(Value(result, i, 13));
    r.ResultText = Value(result, i, 14);
    r.DurationMs = Number<int64_t>(Value(result, i, 15));
    r.Retries = Number<int32_t>(Value(result, i, 16));
    r.SectorsErased = Number<int32_t>(Value(result, i, 17));
    r.SectorsWritten = Number<int32_t>(Value(result, i, 18));
    records.push_back(std::move(r));
  }
  return {};
}

}  // namespace updater::records
