#pragma once
// The records' tables on the server, and the statements that write and read them.
//
// Tables: flash_records (one row per job, keyed by its job id) and flash_records_schema (the
// schema's version). Views for a site's own tools: tracker_latest_flash (the latest successful
// flash of every tracker, by kind and serial text) and station_day (per host and local day:
// flashed, failed, and counts by result code as JSON).
//
// The program brings the schema up to date itself on connect: every step from the version found
// to kSchemaVersion runs in one transaction under an advisory lock, so two stations that connect
// at once to a new or older database neither collide nor apply a step twice. A role that may
// only insert and select works too once the schema is current (a site may create it with
// another role). A schema newer than this program's is left as it is.
//
// Threads: whatever thread holds the link.

#include <string>
#include <vector>

#include "Connection.h"
#include "FlashRecord.h"
#include "RecordsError.h"

namespace updater::records {

inline constexpr int kSchemaVersion = 2;

// The schema's version on the server; 0 without the version table.
TError SchemaVersion(TServerLink& link, int interrupt_fd, int& version);

// Brings the schema up to target (a test may stop short of the newest version to make an
// older database).
TError MigrateSchema(TServerLink& link, int interrupt_fd, int target = kSchemaVersion);

// Inserts the records in one statement (one transaction); jobs the server has already are
// skipped, so a batch sent again after a lost reply is not doubled.
TError InsertRecords(TServerLink& link, const std::vector<TFlashRecord>& records, int interrupt_fd);

// A unit's records on the server, newest first. An empty kind means either kind. A database
// that has never received a record gives none.
TError History(const std::string& conninfo, const std::string& program, const std::string& kind,
               const std::string& serial, std::vector<TFlashRecord>& records);

}  // namespace updater::records
