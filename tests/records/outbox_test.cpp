// The local outbox and the connection text, without a server.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>
#include <thread>

#include "Connection.h"
#include "Outbox.h"
#include "records_rig.h"

namespace {

using namespace updater::records;

// Uses EXPECT rather than ASSERT so the helper can still return. A failed open gives a null
// pointer, and each caller then stops on it with ASSERT_TRUE.
std::unique_ptr<TOutbox> OpenOrFail(const std::string& path,
                                    std::chrono::milliseconds busy = TOutbox::kDefaultBusyWait) {
  TError error;
  auto outbox = TOutbox::Open(path, error, busy);
  EXPECT_TRUE(outbox) << error.Reason;
  return outbox;
}

int64_t CountOf(TOutbox& outbox) {
  // Starts at -1 so that a failed Count() shows as -1 as well as through the expectation.
  int64_t count = -1;
  EXPECT_FALSE(outbox.Count(count));
  return count;
}

TEST(OutboxTest, KeepsEveryFieldMakesDeviceTextStorableAndKeepsTheFirstOfAJob) {
  test::TTempFolder folder;
  // The folder of the outbox is made when missing.
  const std::string path = folder.Path() + "/state/veltorium-updater/outbox.sqlite3";
  auto outbox = OpenOrFail(path);
  ASSERT_TRUE(outbox);

  TFlashRecord plain = test::MakeRecord("line-1", "ftdi", "0001234", 1);
  TFlashRecord odd = test::MakeRecord("line-1", "ql", "1234", 2);
  // The result text carries an invalid byte, an embedded NUL (appended as a separate char, since a
  // literal NUL would end the string), quotes and a line break. FirmwareBefore looks like a
  // spreadsheet formula.
  odd.ResultText = std::string("bad \xff byte, a NUL ") + '\0' + " and \"quotes\"\r\n";
  odd.FirmwareBefore = "=SUM(A1)";
  ASSERT_FALSE(outbox->Put(plain));
  ASSERT_FALSE(outbox->Put(odd));
  // again has plain's job id with another result code. Put() reports no error for it, and the
  // reads below show the outbox keeps the first record of that job id.
  TFlashRecord again = plain;
  again.ResultCode = 9;
  ASSERT_FALSE(outbox->Put(again));

  // Another connection (another program) sees what was committed.
  auto other = OpenOrFail(path);
  ASSERT_TRUE(other);
  std::vector<TFlashRecord> records;
  // Ten is more than is stored, so both records come back, in the order they were put.
  ASSERT_FALSE(other->Oldest(10, records));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], plain);
  TFlashRecord stored = odd;
  // The stored text expects the invalid byte and the NUL each to be replaced by the same
  // three-byte sequence, with everything else unchanged.
  stored.ResultText = "bad \xEF\xBF\xBD byte, a NUL \xEF\xBF\xBD and \"quotes\"\r\n";
  EXPECT_EQ(records[1], stored);

  int64_t removed = 0;
  // Only one of the two ids exists, so removed is 1 and the unknown id is no error. Removing
  // through the second connection and counting through the first shows the removal reached the
  // file.
  ASSERT_FALSE(other->Remove({plain.JobId, "00000000-0000-0000-0000-000000000000"}, removed));
  EXPECT_EQ(removed, 1);
  EXPECT_EQ(CountOf(*outbox), 1);
}

TEST(OutboxTest, RefusesRecordsTheServerCouldNotTake) {
  test::TTempFolder folder;
  auto outbox = OpenOrFail(folder.Path() + "/outbox.sqlite3");
  ASSERT_TRUE(outbox);
  // Each case spoils one field of an otherwise valid record. The name is printed when Put() does
  // not refuse the record with kBadRecord.
  const std::vector<std::pair<const char*, std::function<void(TFlashRecord&)>>> cases = {
      {"job id no uuid", [](TFlashRecord& r) { r.JobId = "1234"; }},
      {"job id in braces", [](TFlashRecord& r) { r.JobId = "{" + r.JobId.substr(1); }},
      {"time without offset", [](TFlashRecord& r) { r.Finished = "2025-12-10T17:25:04"; }},
      {"no time", [](TFlashRecord& r) { r.Finished = "yesterday"; }},
      {"empty serial", [](TFlashRecord& r) { r.Serial.clear(); }},
      {"empty kind", [](TFlashRecord& r) { r.DeviceKind.clear(); }},
      {"empty host", [](TFlashRecord& r) { r.Host.clear(); }},
      {"short checksum", [](TFlashRecord& r) { r.ImageSha256 = "abc"; }},
      {"upper-case checksum", [](TFlashRecord& r) { r.ImageSha256 = std::string(64, 'A'); }},
      {"negative count", [](TFlashRecord& r) { r.SectorsWritten = -1; }},
  };
  for (const auto& [name, spoil] : cases) {
    TFlashRecord record = test::MakeRecord("line-1", "ql", "9401", 1);
    spoil(record);
    EXPECT_EQ(outbox->Put(record).Fault, TFault::kBadRecord) << name;
  }
  // None of the refused records may have been stored.
  EXPECT_EQ(CountOf(*outbox), 0);
  // A UTC time with a Z suffix counts as having an offset. An empty checksum is accepted, unlike a
  // short or upper-case one.
  TFlashRecord utc = test::MakeRecord("line-1", "ql", "9401", 1);
  utc.Finished = "2025-12-10T16:25:04Z";
  utc.ImageSha256.clear();
  EXPECT_FALSE(outbox->Put(utc));
}

TEST(OutboxTest, AWriterThatHoldsTheFileTooLongGivesAnErrorNotALoss) {
  test::TTempFolder folder;
  const std::string path = folder.Path() + "/outbox.sqlite3";
  // The 200 ms busy wait keeps the refused Put() below short.
  auto outbox = OpenOrFail(path, std::chrono::milliseconds(200));
  ASSERT_TRUE(outbox);
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
  // BEGIN IMMEDIATE takes the database's write lock at once and holds it until COMMIT, so the
  // outbox's write has to wait.
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  const TFlashRecord record = test::MakeRecord("line-1", "ql", "9401", 1);
  // After its busy wait, Put() gives up with kOutboxBusy instead of blocking.
  EXPECT_EQ(outbox->Put(record).Fault, TFault::kOutboxBusy);
  ASSERT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(holder);
  // Once the lock is released the same record goes in, and a count of 1 shows the refused attempt
  // left nothing behind.
  EXPECT_FALSE(outbox->Put(record));
  EXPECT_EQ(CountOf(*outbox), 1);
}

TEST(OutboxTest, AFileThatIsNoDatabaseIsAnError) {
  test::TTempFolder folder;
  const std::string path = folder.Path() + "/outbox.sqlite3";
  FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  // The text makes the file non-empty, since SQLite would take an empty file as a new database.
  std::fputs("this is not a database, just some text that is long enough to have a header", file);
  std::fclose(file);
  TError error;
  EXPECT_FALSE(TOutbox::Open(path, error));
  EXPECT_EQ(error.Fault, TFault::kOutboxFailed);
  EXPECT_FALSE(error.Reason.empty());
}

TEST(ConnectionTextTest, PasswordsAreRefusedAndNeverShown) {
  const char* secret = "s3cr3t-Word";
  // A password given as a key, in the URI's user part or as a URI parameter is
  // kPasswordInConnection. A bare word, an unknown key such as passwd or an unknown URI parameter
  // is kBadConnection. An empty text is accepted.
  const std::vector<std::pair<std::string, TFault>> cases = {
      {"host=db.example user=station dbname=records", TFault::kNone},
      {"postgresql://station@db.example:5433/records?sslmode=verify-full", TFault::kNone},
      {"service=records", TFault::kNone},
      {"", TFault::kNone},
      {std::string("host=db password=") + secret, TFault::kPasswordInConnection},
      {std::string("postgresql://station:") + secret + "@db/records",
       TFault::kPasswordInConnection},
      {std::string("postgresql://db/records?password=") + secret, TFault::kPasswordInConnection},
      {std::string("host=db ") + secret, TFault::kBadConnection},
      {std::string("host=db passwd=") + secret, TFault::kBadConnection},
      {std::string("postgresql://db/records?secret=") + secret, TFault::kBadConnection},
  };
  for (const auto& [text, fault] : cases) {
    const TError error = CheckConnection(text);
    EXPECT_EQ(error.Fault, fault) << text << ": " << error.Reason;
    // Neither the reason nor the display text may contain the password, whatever the fault.
    EXPECT_EQ(error.Reason.find(secret), std::string::npos) << error.Reason;
    EXPECT_EQ(ConnectionForDisplay(text).find(secret), std::string::npos) << text;
    if (fault != TFault::kNone) {
      EXPECT_FALSE(error.Reason.empty()) << text;
    }
  }
  // The display drops the password and lists user before host and port.
  EXPECT_EQ(ConnectionForDisplay(std::string("host=db port=5433 user=station password=") + secret),
            "user=station host=db port=5433");
  // A URI becomes key=value text in the order user, dbname, host, then parameters. The percent
  // escape is decoded, and a value with a space is quoted.
  EXPECT_EQ(ConnectionForDisplay("postgresql://station@db/records?application_name=a%20b"),
            "user=station dbname=records host=db application_name='a b'");
}

}  // namespace
