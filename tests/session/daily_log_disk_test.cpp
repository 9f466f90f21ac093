// The daily log file on a disk that fills and empties again: a real, tiny tmpfs. No record is
// lost, the failure and the recovery are each told once, and no record is glued to a torn one.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QByteArray>
#include <QDate>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "DailyLogFile.h"
#include "LogEntry.h"

namespace updater {
namespace {

// A tmpfs of a few pages mounted on a folder of the test's own; unmounted when the test ends.
class TTinyDisk {
 public:
  TTinyDisk() {
    if (!dir_.isValid()) {
      return;
    }
    path_ = dir_.path().toStdString();
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16k") == 0;
  }
  ~TTinyDisk() {
    if (mounted_) {
      ::umount2(path_.c_str(), MNT_DETACH);
    }
  }
  TTinyDisk(const TTinyDisk&) = delete;
  TTinyDisk& operator=(const TTinyDisk&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& Path() const { return path_; }

 private:
  QTemporaryDir dir_;
  std::string path_;
  bool mounted_ = false;
};

// Fills the disk with a file of its own until the disk refuses more; what is left is less than
// one log record.
void Fill(const std::string& file) {
  std::ofstream out(file, std::ios::binary);
  const std::string block(64, 'x');
  while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
  }
}

TEST(DailyLogOnAFullDisk, KeepsItsRecordsTellsOnceAndEndsNoRecordTorn) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "mounting a tmpfs needs root (the CI runs as root)";
  }
  TTinyDisk disk;
  ASSERT_TRUE(disk.Mounted()) << "could not mount a tmpfs on " << disk.Path();
  const std::string logs = disk.Path() + "/Logs/";
  TDailyLogFile file;
  file.SetFolder(logs);
  file.SetEnabled(true);

  std::vector<std::string> texts;
  std::vector<TDailyLogFile::TNotice> notices;
  // A batch of records, as the event log hands them over: queued, then written together.
  const auto write = [&](const std::vector<std::string>& batch) {
    for (const std::string& text : batch) {
      texts.push_back(text);
      file.Add(MakeLogEntry(kLogNormal, std::nullopt, text));
    }
    if (std::optional<TDailyLogFile::TNotice> notice = file.Write()) {
      notices.push_back(*notice);
    }
  };
  write({"before the disk filled"});
  Fill(disk.Path() + "/filler");
  // More than the log file's last page holds: the disk runs out in the middle of one of them,
  // one by one and in batches.
  // Ninety records, more than one write takes at once when the disk has space again, and less
  // than the whole disk.
  for (int i = 0; i < 60; ++i) {
    const std::string text = "while full " + std::to_string(i) + std::string(60, '.');
    if (i % 10 < 5) {
      write({text});
    } else {
      write({text + " a", text + " b"});
    }
  }
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_TRUE(notices[0].Failed);
  EXPECT_FALSE(notices[0].Text.empty());
  EXPECT_GT(file.Waiting(), 0u);

  std::filesystem::remove(disk.Path() + "/filler");
  write({"with space again", "and another"});
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_FALSE(notices[1].Failed);
  EXPECT_EQ(notices[1].Dropped, 0u);
  EXPECT_EQ(file.Waiting(), 0u);

  // Every record whole, in order: "[dd.MM.yyyy hh:mm:ss.zzz]\t", the line (its device prefix,
  // then the text), CR LF.
  const std::string day = QDate::currentDate().toString(QStringLiteral("yyyyMMdd")).toStdString();
  std::ifstream in(logs + day + ".log", std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> records;
  size_t start = 0;
  for (size_t end = content.find("\r\n"); end != std::string::npos;
       end = content.find("\r\n", start)) {
    records.push_back(content.substr(start, end - start));
    start = end + 2;
  }
  EXPECT_EQ(start, content.size()) << "the file ends inside a record";
  ASSERT_EQ(records.size(), texts.size());
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string& record = records[i];
    ASSERT_GE(record.size(), 26u);
    EXPECT_EQ(record[0], '[');
    EXPECT_EQ(record.substr(24, 2), "]\t");
    EXPECT_EQ(record.find('['), 0u) << "a record glued to a torn one: " << record;
    EXPECT_TRUE(record.ends_with(texts[i])) << record;
  }
}

}  // namespace
}  // namespace updater
