// The sender against a real server: records arrive once whatever happens to the server, the
// network or the program, refusals are reported with the server's reason and keep the
// records, the schema is brought up to date, and a unit's history is read back.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "Connection.h"
#include "Outbox.h"
#include "RecordSender.h"
#include "ServerRecords.h"
#include "pg_cluster.h"
#include "records_rig.h"

extern char** environ;

// Non-fatal: a failed cluster statement marks the test failed and lets it go on.
void test::PgClusterFailure(const std::string& what) {
  ADD_FAILURE() << what;
}

namespace {

using namespace updater::records;
using namespace std::chrono_literals;

class SenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test uses the process's one cluster but gets a new empty database, so no test sees
    // another's rows or schema.
    cluster_ = &test::TPgCluster::Get();
    ASSERT_TRUE(cluster_->Started());
    database_ = cluster_->NewDatabase();
    conninfo_ = cluster_->Conninfo(database_);
  }

  std::unique_ptr<TOutbox> OpenOutbox(const std::string& name = "outbox.sqlite3") {
    TError error;
    auto outbox = TOutbox::Open(folder_.Path() + "/" + name, error);
    EXPECT_TRUE(outbox) << error.Reason;
    return outbox;
  }

  // Short retry and poll times keep the tests' waits short. The sender is given the outbox's path,
  // not the object.
  std::unique_ptr<TRecordSender> StartSender(TOutbox& outbox, test::TStatusLog& log,
                                             const std::string& conninfo, size_t batch = 200) {
    TSenderOptions options;
    options.Conninfo = conninfo;
    options.OutboxPath = outbox.Path();
    options.Program = kProgramStation;
    options.BatchSize = batch;
    options.RetryMin = 50ms;
    options.RetryMax = 500ms;
    options.Poll = 200ms;
    TError error;
    auto sender = TRecordSender::Start(options, log.Callback(), error);
    EXPECT_TRUE(sender) << error.Reason;
    return sender;
  }

  static void PutAll(TOutbox& outbox, const std::vector<TFlashRecord>& records) {
    for (const TFlashRecord& record : records) {
      const TError error = outbox.Put(record);
      // An ASSERT here leaves only PutAll; the caller goes on.
      ASSERT_FALSE(error) << error.Reason;
    }
  }

  // job id -> the row's fields, as the server has them.
  std::map<std::string, std::string> ServerRows() {
    std::map<std::string, std::string> rows;
    for (const auto& row : cluster_->Query(database_, test::kServerRows)) {
      // A job id seen twice is reported, and the map keeps one row per id.
      EXPECT_TRUE(rows.emplace(row[0], row[1]).second) << "twice: " << row[0];
    }
    return rows;
  }

  void ExpectOnServerOnce(const std::vector<TFlashRecord>& records) {
    const auto rows = ServerRows();
    // Both the map size and count(*) are checked, since the map would fold duplicates.
    EXPECT_EQ(rows.size(), records.size());
    EXPECT_EQ(cluster_->Value(database_, "SELECT count(*) FROM flash_records"),
              std::to_string(records.size()));
    for (const TFlashRecord& record : records) {
      const auto row = rows.find(record.JobId);
      ASSERT_NE(row, rows.end()) << "lost: " << record.JobId;
      // All fields are compared as one string through RowText().
      EXPECT_EQ(row->second, test::RowText(record));
    }
  }

  // The schema made by the test role, as a site's first station leaves it.
  void MakeSchema(int version = kSchemaVersion) {
    TError error;
    // Creates the schema directly, up to version, without a sender.
    auto link = TServerLink::Connect(conninfo_, "test", -1, error);
    ASSERT_TRUE(link) << error.Reason;
    error = MigrateSchema(*link, -1, version);
    ASSERT_FALSE(error) << error.Reason;
  }

  test::TPgCluster* cluster_ = nullptr;
  std::string database_;
  std::string conninfo_;
  test::TTempFolder folder_;
};

// What the sender said last, for a failed wait.
std::string Said(test::TStatusLog& log) {
  const TSenderStatus s = log.Last();
  return "waiting " + std::to_string(s.Waiting) + ", sent " + std::to_string(s.Sent) + ", " +
         FaultName(s.Problem.Fault) + ": " + s.Problem.Reason;
}

std::vector<TFlashRecord> Records(const std::string& host, int count) {
  std::vector<TFlashRecord> records;
  // Kinds alternate, and i % 4 < 2 adds leading zeros. i = 0..3 give ql 0001234, ftdi 0001234, ql
  // 1234 and ftdi 1234, and i = 4 starts on 1235.
  for (int i = 0; i < count; ++i) {
    // "0001234" and "1234", of both kinds, are four trackers.
    records.push_back(test::MakeRecord(host, i % 2 ? "ftdi" : "ql",
                                       (i % 4 < 2 ? "000" : "") + std::to_string(1234 + i / 4), i));
  }
  return records;
}

TEST_F(SenderTest, ServerDownAtStartThenUpEveryRecordArrivesOnce) {
  auto outbox = OpenOutbox();
  ASSERT_TRUE(outbox);
  const std::vector<TFlashRecord> records = Records("line-1", 40);
  PutAll(*outbox, records);
  // The first ten reached the server before, but the reply was lost: they are still queued.
  MakeSchema();
  {
    TError error;
    auto link = TServerLink::Connect(conninfo_, "test", -1, error);
    ASSERT_TRUE(link) << error.Reason;
    // Inserting the first ten straight onto the server leaves them both there and still queued, so
    // the sender sends them again later.
    error = InsertRecords(*link, {records.begin(), records.begin() + 10}, -1);
    ASSERT_FALSE(error) << error.Reason;
  }
  // The server is halted before the sender starts, so its first attempt finds nothing.
  ASSERT_TRUE(cluster_->HaltServer());

  test::TStatusLog log;
  auto sender = StartSender(*outbox, log, conninfo_, 16);
  ASSERT_TRUE(sender);
  // Waits until the sender reports kUnreachable with all 40 records still waiting.
  ASSERT_TRUE(test::WaitFor([&] {
    const TSenderStatus s = log.Last();
    return s.Problem.Fault == TFault::kUnreachable && s.Waiting == 40;
  }));
  EXPECT_FALSE(log.Last().Problem.Reason.empty());

  ASSERT_TRUE(cluster_->StartServer());
  ASSERT_TRUE(test::WaitFor([&] { return log.Last().Waiting == 0; }));
  const TSenderStatus last = sender->Stop(60s);
  EXPECT_EQ(last.Waiting, 0);
  // Sent counts all 40 even though ten were already on the server, and ExpectOnServerOnce shows
  // that those ten were not doubled.
  EXPECT_EQ(last.Sent, 40);
  EXPECT_FALSE(last.Problem);
  ExpectOnServerOnce(records);
}

TEST_F(SenderTest, ServerKilledWhileBatchesGoNoneLostNoneDoubled) {
  auto outbox = OpenOutbox();
  ASSERT_TRUE(outbox);
  const std::vector<TFlashRecord> records = Records("line-1", 1500);
  PutAll(*outbox, records);

  test::TStatusLog log;
  // Batches of three make many small sends, so the kill lands in the middle of sending.
  auto sender = StartSender(*outbox, log, conninfo_, 3);
  ASSERT_TRUE(sender);
  // Waiting until 60 have been sent means the kill comes with records still left.
  ASSERT_TRUE(test::WaitFor([&] { return log.Last().Sent >= 60; }));
  ASSERT_TRUE(cluster_->KillServer());
  // The sender finds the server gone while records still wait.
  ASSERT_TRUE(test::WaitFor([&] {
    // The whole problem list is searched, since the last status may already show a later problem.
    for (const TError& problem : log.Problems()) {
      if (problem.Fault == TFault::kUnreachable) {
        return true;
      }
    }
    return false;
  }));
  EXPECT_GT(log.Last().Waiting, 0);
  ASSERT_TRUE(cluster_->StartServer());
  ASSERT_TRUE(test::WaitFor([&] { return log.Last().Waiting == 0; }));
  EXPECT_EQ(sender->Stop(60s).Waiting, 0);
  ExpectOnServerOnce(records);
}

TEST_F(SenderTest, TwoStationsWithOutboxesOfTheirOwnSendAtOnce) {
  // Nothing on the server yet: both make the schema at the same moment.
  auto outbox_a = OpenOutbox("a.sqlite3");
  auto outbox_b = OpenOutbox("b.sqlite3");
  ASSERT_TRUE(outbox_a && outbox_b);
  test::TStatusLog log_a;
  test::TStatusLog log_b;
  // Both senders start before any schema exists.
  auto sender_a = StartSender(*outbox_a, log_a, conninfo_, 20);
  auto sender_b = StartSender(*outbox_b, log_b, conninfo_, 20);
  ASSERT_TRUE(sender_a && sender_b);
  const std::vector<TFlashRecord> records_a = Records("line-a", 200);
  const std::vector<TFlashRecord> records_b = Records("line-b", 200);
  const auto station = [](TOutbox& outbox, TRecordSender& sender,
                          const std::vector<TFlashRecord>& records) {
    for (const TFlashRecord& record : records) {
      ASSERT_FALSE(outbox.Put(record));
      // Wake() after each Put() so that the sender does not wait for its poll.
      sender.Wake();
    }
  };
  std::thread a(station, std::ref(*outbox_a), std::ref(*sender_a), std::cref(records_a));
  std::thread b(station, std::ref(*outbox_b), std::ref(*sender_b), std::cref(records_b));
  a.join();
  b.join();
  ASSERT_TRUE(test::WaitFor([&] { return log_a.Last().Sent == 200 && log_b.Last().Sent == 200; }));
  EXPECT_EQ(sender_a->Stop(60s).Waiting, 0);
  EXPECT_EQ(sender_b->Stop(60s).Waiting, 0);
  // Any problem reported by either sender fails the test.
  for (test::TStatusLog* log : {&log_a, &log_b}) {
    for (const TError& problem : log->Problems()) {
      ADD_FAILURE() << FaultName(problem.Fault) << ": " << problem.Reason;
    }
  }
  std::vector<TFlashRecord> all = records_a;
  all.insert(all.end(), records_b.begin(), records_b.end());
  ExpectOnServerOnce(all);
  // The schema ends at kSchemaVersion after both stations made it at once.
  EXPECT_EQ(cluster_->Value(database_, "SELECT version FROM flash_records_schema"),
            std::to_string(kSchemaVersion));
}

TEST_F(SenderTest, ARefusingServerIsReportedWithItsReasonAndTheRecordsStay) {
  // The schema exists, so a refusal comes from the credentials or rights and not from a missing
  // table.
  MakeSchema();
  const std::vector<std::pair<std::string, TFault>> cases = {
      {cluster_->Conninfo(database_, cluster_->WrongPassfile()), TFault::kBadCredentials},
      {cluster_->RoleWithoutRights(database_, "reader"), TFault::kNoRights},
  };
  for (const auto& [conninfo, fault] : cases) {
    SCOPED_TRACE(FaultName(fault));
    // Each case gets its own folder and outbox, so its five records are counted alone.
    test::TTempFolder folder;
    TError error;
    auto outbox = TOutbox::Open(folder.Path() + "/outbox.sqlite3", error);
    ASSERT_TRUE(outbox) << error.Reason;
    PutAll(*outbox, Records("line-1", 5));
    test::TStatusLog log;
    auto sender = StartSender(*outbox, log, conninfo);
    ASSERT_TRUE(sender);
    ASSERT_TRUE(test::WaitFor([&] { return log.Last().Problem.Fault == fault; }))
        << FaultName(log.Last().Problem.Fault) << ": " << log.Last().Problem.Reason;
    const std::string reason = log.Last().Problem.Reason;
    EXPECT_FALSE(reason.empty());
    // Neither password may appear in the reported reason.
    EXPECT_EQ(reason.find("not-the-password"), std::string::npos) << reason;
    EXPECT_EQ(reason.find("pw-reader"), std::string::npos) << reason;
    // Stop(0ms) still returns a status, with all five records waiting.
    EXPECT_EQ(sender->Stop(0ms).Waiting, 5);
    int64_t count = 0;
    ASSERT_FALSE(outbox->Count(count));
    EXPECT_EQ(count, 5);
  }
  // Neither refused sender wrote a row.
  EXPECT_EQ(cluster_->Value(database_, "SELECT count(*) FROM flash_records"), "0");
}

TEST_F(SenderTest, AnOlderSchemaIsBroughtUpToDateAndTheViewsRead) {
  // A version-1 schema holding one record, which has no station_day view.
  MakeSchema(1);
  TFlashRecord old_ok = test::MakeRecord("line-a", "ql", "9401", 0);
  old_ok.Finished = "2025-12-10T10:00:00+01:00";
  {
    TError error;
    auto link = TServerLink::Connect(conninfo_, "test", -1, error);
    ASSERT_TRUE(link) << error.Reason;
    ASSERT_FALSE(InsertRecords(*link, {old_ok}, -1));
  }
  // to_regclass gives NULL for a missing relation, so "t" means the view does not exist yet.
  ASSERT_EQ(cluster_->Value(database_, "SELECT to_regclass('station_day') IS NULL"), "t");

  TFlashRecord failed = test::MakeRecord("line-a", "ql", "9401", 3);
  failed.Finished = "2025-12-10T11:00:00+01:00";
  failed.ResultCode = 5;
  TFlashRecord other_kind = test::MakeRecord("line-a", "ftdi", "9401", 0);
  other_kind.Finished = "2025-12-10T12:00:00+01:00";
  // Just after midnight UTC, still the 10th where the station is.
  TFlashRecord late = test::MakeRecord("line-a", "ql", "9402", 0);
  // 23:30 at -02:00 is 01:30 UTC on the 11th, yet the station_day row below counts it on the 10th.
  late.Finished = "2025-12-10T23:30:00-02:00";
  auto outbox = OpenOutbox();
  ASSERT_TRUE(outbox);
  PutAll(*outbox, {failed, other_kind, late});
  test::TStatusLog log;
  auto sender = StartSender(*outbox, log, conninfo_);
  ASSERT_TRUE(sender);
  // The sender brings the schema up to date before these three arrive.
  ASSERT_TRUE(test::WaitFor([&] { return log.Last().Sent == 3; }));
  sender->Stop(60s);

  EXPECT_EQ(cluster_->Value(database_, "SELECT version FROM flash_records_schema"),
            std::to_string(kSchemaVersion));
  using TRows = std::vector<std::vector<std::string>>;
  // ql 9401 lists old_ok even though failed is later. Each kind and serial pair gets a row of its
  // own.
  EXPECT_EQ(cluster_->Query(database_,
                            "SELECT device_kind, serial, job_id::text FROM tracker_latest_flash"
                            " ORDER BY 1, 2"),
            (TRows{{"ftdi", "9401", other_kind.JobId},
                   {"ql", "9401", old_ok.JobId},
                   {"ql", "9402", late.JobId}}));
  // Four records fall on the 10th, one of them with code 5, giving flashed 3 and failed 1.
  // by_result_code counts 3 for code 0 and 1 for code 5.
  EXPECT_EQ(cluster_->Query(database_,
                            "SELECT host, day::text, flashed, failed, by_result_code::text"
                            " FROM station_day"),
            (TRows{{"line-a", "2025-12-10", "3", "1", R"({"0": 3, "5": 1})"}}));
}

TEST_F(SenderTest, HistoryOfAUnitFlashedTwiceByTwoStationsNewestFirst) {
  TFlashRecord first = test::MakeRecord("line-a", "ql", "9401", 3);
  first.Finished = "2025-12-10T10:00:00+01:00";
  first.ResultCode = 5;
  TFlashRecord second = test::MakeRecord("line-b", "ql", "9401", 0);
  second.Finished = "2025-12-10T11:00:00+01:00";
  TFlashRecord same_serial_ftdi = test::MakeRecord("line-b", "ftdi", "9401", 0);
  same_serial_ftdi.Finished = "2025-12-10T12:00:00+01:00";
  TFlashRecord leading_zero = test::MakeRecord("line-a", "ql", "09401", 0);
  leading_zero.Finished = "2025-12-10T13:00:00+01:00";

  std::vector<TFlashRecord> history;
  // A database that never received a record has no history, and no error.
  ASSERT_FALSE(History(conninfo_, kProgramStation, "ql", "9401", history));
  EXPECT_TRUE(history.empty());

  auto outbox_a = OpenOutbox("a.sqlite3");
  auto outbox_b = OpenOutbox("b.sqlite3");
  ASSERT_TRUE(outbox_a && outbox_b);
  PutAll(*outbox_a, {first, leading_zero});
  PutAll(*outbox_b, {second, same_serial_ftdi});
  test::TStatusLog log_a;
  test::TStatusLog log_b;
  auto sender_a = StartSender(*outbox_a, log_a, conninfo_);
  auto sender_b = StartSender(*outbox_b, log_b, conninfo_);
  ASSERT_TRUE(sender_a && sender_b);
  ASSERT_TRUE(test::WaitFor([&] { return log_a.Last().Sent == 2 && log_b.Last().Sent == 2; }));

  TError error = History(conninfo_, kProgramStation, "ql", "9401", history);
  ASSERT_FALSE(error) << error.Reason;
  // ql 9401 gives the records of both stations, newest first, with the failed one included.
  // "09401" is another serial, and same_serial_ftdi is another kind.
  EXPECT_EQ(history, (std::vector<TFlashRecord>{second, first}));
  ASSERT_FALSE(History(conninfo_, kProgramStation, "", "9401", history));
  // An empty kind matches every kind.
  EXPECT_EQ(history, (std::vector<TFlashRecord>{same_serial_ftdi, second, first}));
  ASSERT_FALSE(History(conninfo_, kProgramStation, "", "5555", history));
  EXPECT_TRUE(history.empty());
  error = History(cluster_->Conninfo(database_, cluster_->WrongPassfile()), kProgramStation, "",
                  "9401", history);
  EXPECT_EQ(error.Fault, TFault::kBadCredentials) << error.Reason;
}

TEST_F(SenderTest, AProgramKilledRightAfterPutLeavesTheRecordToTheNextSender) {
  const std::string path = folder_.Path() + "/outbox.sqlite3";
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  // The child closes its read end, so once the parent closes its write end, the child's exit ends
  // the reads.
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string program = PUT_CHILD;
  std::string outbox_arg = path;
  char* argv[] = {program.data(), outbox_arg.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, argv[0], &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string job_id;
  char c = 0;
  // Reads the job id up to the newline. End of file stops the loop if the child failed.
  while (::read(fds[0], &c, 1) == 1 && c != '\n') {
    job_id += c;
  }
  ::close(fds[0]);
  ::kill(child, SIGKILL);
  // The child was killed with SIGKILL, so it ended without any cleanup; waitpid reaps it.
  int status = 0;
  ::waitpid(child, &status, 0);
  // A job id in text form is 36 characters, so any other length means no record was put.
  ASSERT_EQ(job_id.size(), 36u) << "the child did not put its record";

  auto outbox = OpenOutbox();
  ASSERT_TRUE(outbox);
  test::TStatusLog log;
  // A new sender on the same outbox file finds the record the killed program left and sends it.
  auto sender = StartSender(*outbox, log, conninfo_);
  ASSERT_TRUE(sender);
  ASSERT_TRUE(test::WaitFor([&] { return log.Last().Sent == 1; })) << Said(log);
  EXPECT_EQ(sender->Stop(60s).Waiting, 0);
  // The host line-killed shows the row is the child's record.
  EXPECT_EQ(
      cluster_->Value(database_, "SELECT host FROM flash_records WHERE job_id = '" + job_id + "'"),
      "line-killed");
}

}  // namespace
