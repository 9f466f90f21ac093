// The session's flash records without a server: a job's record is in the outbox before its end
// is shown, a record the outbox refuses is said and the end shows anyway, and a connection text
// with a password is refused plainly without repeating it. (The sending itself is tested against
// a real server in tests/records.)

#include <gtest/gtest.h>

#include <QtGlobal>
#include <cstdlib>
#include <filesystem>

#include "Outbox.h"
#include "session_access.h"
#include "session_rig.h"

namespace session_test {
namespace {

using namespace updater;

// A state folder of the test's own for the session's outbox, restored afterwards.
class StateFolder {
 public:
  StateFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "records-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    had_ = qEnvironmentVariableIsSet("XDG_STATE_HOME");
    old_ = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QByteArray::fromStdString(dir_));
  }
  ~StateFolder() {
    if (had_) {
      qputenv("XDG_STATE_HOME", old_);
    } else {
      qunsetenv("XDG_STATE_HOME");
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string Outbox() const { return dir_ + "/veltorium-updater/records-outbox.sqlite3"; }

 private:
  std::string dir_;
  bool had_ = false;
  QByteArray old_;
};

int64_t Waiting(const std::string& path) {
  records::TError error;
  const auto outbox = records::TOutbox::Open(path, error);
  int64_t count = -1;
  if (!outbox || outbox->Count(count)) {
    ADD_FAILURE() << "outbox: " << error.Reason;
  }
  return count;
}

bool LogHas(const SessionRig& rig, const std::string& text) {
  for (const auto& line : rig.lines) {
    if (line.text.find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST(SessionRecords, AJobsRecordIsStoredBeforeItsEndIsShownAndARefusedOneIsSaid) {
  StateFolder state;
  SessionRig rig(nullptr, nullptr);
  TUpdaterSession& session = rig.Session();
  // No server listens there: records wait, jobs do not.
  ASSERT_EQ(session.SetRecords("host=/nonexistent-records-socket port=1 dbname=x",
                               records::kProgramUpdater, "1.0"),
            "");
  ASSERT_TRUE(session.Records().On);

  std::vector<int64_t> stored_at_done;
  QObject::connect(&session, &TUpdaterSession::JobDone, [&](TDeviceKey, const TJobOutcome&) {
    stored_at_done.push_back(Waiting(state.Outbox()));
  });
  TDeviceFacts facts;
  facts.Mode = TDeviceMode::BootLoader;
  const TDeviceKey key = TSessionTestAccess::List(session, {{TDriverKind::Ql, "0042"}}, facts);
  TJobOutcome outcome;
  outcome.Device = {TDriverKind::Ql, "0042"};
  outcome.Elapsed = 1234;
  TSessionTestAccess::EndJob(session, key, outcome);
  ASSERT_EQ(stored_at_done, (std::vector<int64_t>{1}));

  // A record the outbox cannot take (no serial to key it by): said, and the end still shows.
  const TDeviceKey nameless = TSessionTestAccess::List(session, {{TDriverKind::Ftdi, ""}}, facts);
  outcome.Device = {TDriverKind::Ftdi, ""};
  TSessionTestAccess::EndJob(session, nameless, outcome);
  ASSERT_EQ(stored_at_done, (std::vector<int64_t>{1, 1}));
  EXPECT_TRUE(LogHas(rig, "Запись о прошивке не сохранена"));
  EXPECT_TRUE(session.Records().OutboxFailed);

  // The sender's news reaches the session's thread: the record waits, and why.
  ASSERT_TRUE(Eventually([&] {
    return session.Records().Waiting == 1 && session.Records().ProblemKind == "unreachable";
  }));
  EXPECT_TRUE(LogHas(rig, "1 запись ждёт отправки"));
  // The run ends without a server: the record stays for the next one.
  const TRecordsStatus last = session.FinishRecords(std::chrono::milliseconds(0));
  EXPECT_EQ(last.Waiting, 1);
  EXPECT_EQ(last.Sent, 0);
  EXPECT_EQ(last.ProblemKind, "unreachable");
  EXPECT_EQ(Waiting(state.Outbox()), 1);
}

TEST(SessionRecords, AConnectionWithAPasswordIsRefusedWithoutRepeatingIt) {
  StateFolder state;
  for (const char* text : {"dbname=x password=s3cret-pw", "postgresql://u:s3cret-pw@h/x"}) {
    SCOPED_TRACE(text);
    SessionRig rig(nullptr, nullptr);
    const std::string refused = rig.Session().SetRecords(text, records::kProgramUpdater, "1.0");
    EXPECT_NE(refused.find("пароль"), std::string::npos) << refused;
    EXPECT_FALSE(rig.Session().Records().On);
    EXPECT_TRUE(LogHas(rig, "Записи о прошивке не отправляются"));
    for (const auto& line : rig.lines) {
      EXPECT_EQ(line.text.find("s3cret"), std::string::npos) << line.text;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(state.Outbox()));
}

}  // namespace
}  // namespace session_test
