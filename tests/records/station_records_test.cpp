// The station's flash records against a real server: the built veltorium-station flashes
// virtual trackers (tests/station's rig) with --records or the settings file pointing at a
// throwaway cluster (scripts/pg-cluster.sh). A server that is down, a station killed right after
// a job's end and a refused password only delay records; history reads them back newest first.

#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QSysInfo>
#include <fstream>
#include <set>

#include "Outbox.h"
#include "child_signal.h"
#include "pg_cluster.h"
#include "station_rig.h"

void test::PgClusterFailure(const std::string& what) {
  ADD_FAILURE() << what;
}

namespace station_test {
namespace {

std::string Str(const QJsonObject& event, const char* key) {
  return event[QLatin1String(key)].toString().toStdString();
}

int64_t Num(const QJsonObject& event, const char* key) {
  return event[QLatin1String(key)].toInteger(-1);
}

// The run's one records event (the test fails without exactly one).
QJsonObject RecordsEvent(const Finished& run) {
  const std::vector<QJsonObject> records = Events(run.events, "records");
  EXPECT_EQ(records.size(), 1u) << run.out << run.err;
  return records.empty() ? QJsonObject() : records[0];
}

// Log lines of the run that hold this text.
int LogLinesWith(const Finished& run, const std::string& text) {
  int count = 0;
  for (const QJsonObject& event : Events(run.events, "log")) {
    count += Str(event, "text").find(text) != std::string::npos ? 1 : 0;
  }
  return count;
}

// Records waiting in the rig's outbox.
int64_t OutboxCount(const StationRig& rig) {
  updater::records::TError error;
  const std::unique_ptr<updater::records::TOutbox> outbox = updater::records::TOutbox::Open(
      rig.Dir() + "/state/veltorium-updater/records-outbox.sqlite3", error);
  int64_t count = -1;
  if (!outbox || outbox->Count(count)) {
    ADD_FAILURE() << "outbox: " << error.Reason;
  }
  return count;
}

class StationRecords : public testing::Test {
 protected:
  void SetUp() override {
    test::TPgCluster& cluster = test::TPgCluster::Get();
    // No server is no skip: the reason fails the test.
    ASSERT_TRUE(cluster.Started()) << cluster.StartError();
    database_ = cluster.NewDatabase();
    conninfo_ = cluster.Conninfo(database_);
  }

  std::vector<std::vector<std::string>> Rows(const std::string& sql) {
    return test::TPgCluster::Get().Query(database_, sql);
  }

  std::string database_;
  std::string conninfo_;
};

// Two runs flash one tracker: the first names the server with --records (JSON Lines), the second
// finds it in the settings file (plain lines). Each job is a row with the tracker's serial text as
// listed, its result and the image's version; history lists both, newest first, plainly and as
// JSON.
TEST_F(StationRecords, EachJobIsARowAndHistoryListsThemNewestFirst) {
  StationRig rig(/*replug_ms=*/1000);
  rig.Add("serial=0009401,driver=ql,mode=boot");
  const QString conninfo = QString::fromStdString(conninfo_);

  const Finished first = rig.Run({"flash", "--json", "--records", conninfo});
  ASSERT_EQ(first.code, 0) << first.err << first.out;
  const QJsonObject records = RecordsEvent(first);
  EXPECT_EQ(Num(records, "sent"), 1);
  EXPECT_EQ(Num(records, "waiting"), 0);
  EXPECT_FALSE(records.contains(QStringLiteral("problem"))) << first.out;

  std::ofstream(rig.Dir() + "/app/ZUDUDerovo.ini")
      << "[COMMON]\nBDURL=http://unused.example/\n[RECORDS]\nDatabase=" << conninfo_ << "\n";
  const Finished second = rig.Run({"flash", "--serial", "9401"});
  ASSERT_EQ(second.code, 0) << second.err << second.out;
  EXPECT_NE(second.out.find("records: 1 sent, none waiting\n"), std::string::npos) << second.out;
  EXPECT_LT(second.out.find("records: "), second.out.find("summary: ")) << second.out;

  const auto rows = Rows(
      "SELECT job_id::text, device_kind, serial, result_code, image_version, program, host "
      "FROM flash_records ORDER BY finished_at DESC");
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) {
    EXPECT_EQ(row[1], "ql");
    EXPECT_EQ(row[2], "0009401");
    EXPECT_EQ(row[3], "0");
    EXPECT_EQ(row[4], "ROZI-1.16");
    EXPECT_EQ(row[5], "veltorium-station");
    EXPECT_EQ(row[6], QSysInfo::machineHostName().toStdString());
  }
  EXPECT_NE(rows[0][0], rows[1][0]);

  const Finished history = rig.Run({"history", "0009401", "--json", "--records", conninfo});
  ASSERT_EQ(history.code, 0) << history.err << history.out;
  const std::vector<QJsonObject> entries = Events(history.events, "history");
  ASSERT_EQ(entries.size(), 2u) << history.out;
  EXPECT_EQ(Str(entries[0], "job_id"), rows[0][0]);
  EXPECT_EQ(Str(entries[1], "job_id"), rows[1][0]);
  EXPECT_EQ(Str(entries[0], "serial_text"), "0009401");
  EXPECT_EQ(Str(entries[0], "image_version"), "ROZI-1.16");
  EXPECT_GT(Str(entries[0], "finished"), Str(entries[1], "finished"));

  // The settings file's server, in plain lines; another spelling of the number is another unit.
  const Finished plain = rig.Run({"history", "0009401"});
  ASSERT_EQ(plain.code, 0) << plain.err;
  EXPECT_LT(plain.out.find(rows[0][0]), plain.out.find(rows[1][0])) << plain.out;
  const Finished other = rig.Run({"history", "9401"});
  ASSERT_EQ(other.code, 0) << other.err;
  EXPECT_NE(other.out.find("no records of 9401"), std::string::npos) << other.out;
}

// The server is down for two runs: the first (watching) ends on SIGTERM and says its record
// waits, the second is killed right after its job's end is shown. Both records are in the outbox;
// the next run, with the server up, sends them and its own, each once.
TEST_F(StationRecords, ServerDownAndAKilledStationLoseNothingAndDoubleNothing) {
  test::TPgCluster& cluster = test::TPgCluster::Get();
  StationRig rig(/*replug_ms=*/1000);
  rig.Add("serial=9501,driver=ql,mode=boot");
  rig.Add("serial=9502,driver=ftdi,mode=boot");
  const QString conninfo = QString::fromStdString(conninfo_);
  ASSERT_TRUE(cluster.HaltServer());

  // A watching station: SIGTERM after its job ends, and it says what waits for the next run.
  std::unique_ptr<QProcess> watching =
      rig.Start({"flash", "--watch", "--json", "--serial", "9501", "--records", conninfo});
  std::vector<QJsonObject> watched;
  ASSERT_TRUE(StationRig::WaitEvent(*watching, watched, [](const QJsonObject& e) {
    return e[QStringLiteral("event")] == QStringLiteral("done");
  }));
  ASSERT_TRUE(test::SignalChild(*watching, SIGTERM));
  const Finished down = StationRig::End(*watching, watched);
  EXPECT_EQ(down.code, 0) << down.err << down.out;  // jobs never wait for the server
  QJsonObject records = RecordsEvent(down);
  EXPECT_EQ(Num(records, "sent"), 0);
  EXPECT_EQ(Num(records, "waiting"), 1);
  EXPECT_EQ(Str(records, "problem"), "unreachable");
  EXPECT_EQ(LogLinesWith(down, "ждёт отправки"), 1) << down.out;

  std::unique_ptr<QProcess> station =
      rig.Start({"flash", "--json", "--serial", "9502", "--records", conninfo});
  std::vector<QJsonObject> seen;
  ASSERT_TRUE(StationRig::WaitEvent(*station, seen, [](const QJsonObject& e) {
    return e[QStringLiteral("event")] == QStringLiteral("done");
  }));
  station->kill();  // SIGKILL: no shutdown at all
  station->waitForFinished(60000);
  EXPECT_EQ(OutboxCount(rig), 2);

  ASSERT_TRUE(cluster.StartServer());
  const Finished up = rig.Run({"flash", "--json", "--serial", "9501", "--records", conninfo});
  ASSERT_EQ(up.code, 0) << up.err << up.out;
  records = RecordsEvent(up);
  EXPECT_EQ(Num(records, "sent"), 3);
  EXPECT_EQ(Num(records, "waiting"), 0);
  EXPECT_EQ(OutboxCount(rig), 0);
  const auto rows = Rows("SELECT serial, count(*) FROM flash_records GROUP BY serial ORDER BY 1");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"9501", "2"}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"9502", "1"}));
}

// A server that refuses the password: the job is flashed, one plain line says why, and the
// record stays for a later run. A password on the command line is refused before anything is
// flashed, without repeating it; history without a server is a usage error.
TEST_F(StationRecords, RefusalsArePlainAndKeepTheRecords) {
  test::TPgCluster& cluster = test::TPgCluster::Get();
  StationRig rig(/*replug_ms=*/1000);
  rig.Add("serial=9601,driver=ql,mode=boot");
  const QString wrong =
      QString::fromStdString(cluster.Conninfo(database_, cluster.WrongPassfile()));

  const Finished refused = rig.Run({"flash", "--json", "--records", wrong});
  EXPECT_EQ(refused.code, 0) << refused.err << refused.out;
  const QJsonObject records = RecordsEvent(refused);
  EXPECT_EQ(Str(records, "problem"), "bad_credentials");
  EXPECT_EQ(Num(records, "waiting"), 1);
  EXPECT_EQ(LogLinesWith(refused, "не принял имя пользователя или пароль"), 1) << refused.out;
  EXPECT_EQ(OutboxCount(rig), 1);
  EXPECT_EQ(rig.Host().Status("9601").finish, updater::sim::FinishState::Succeeded);

  const Finished history = rig.Run({"history", "9601", "--records", wrong});
  EXPECT_EQ(history.code, 7) << history.out;
  EXPECT_NE(history.err.find("bad_credentials"), std::string::npos) << history.err;

  const std::string secret = "s3cret-pw";
  for (const std::string& text :
       {"postgresql://recorder:" + secret + "@localhost/records", "dbname=x password=" + secret}) {
    SCOPED_TRACE(text);
    const Finished run = rig.Run({"flash", "--records", QString::fromStdString(text)});
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.err.find(secret), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find(secret), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("пароль"), std::string::npos) << run.err;
  }
  EXPECT_EQ(OutboxCount(rig), 1);

  const Finished nowhere = rig.Run({"history", "9601"});
  EXPECT_EQ(nowhere.code, 2);
  EXPECT_NE(nowhere.err.find("--records"), std::string::npos) << nowhere.err;
}

}  // namespace
}  // namespace station_test

// QProcess wants an application object; the tests run the station as a child process.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
