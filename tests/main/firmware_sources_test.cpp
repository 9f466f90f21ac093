// The firmware sources through the real window, offscreen: the embedded image at start, files
// read with the read button and the dialog, the recent-file list, the labels and the log.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Dialogs.h"
#include "EmbeddedImage.h"
#include "FirmwareFileReader.h"
#include "MainForm.h"
#include "SettingsFile.h"
#include "form_controls.h"
#include "form_fixture.h"
#include "form_rig.h"
#include "session_access.h"

using namespace updater;

namespace {

// Label text for a version or date that is not known, shown before any good image is read; the
// log's date line uses a lower-case form, as Loaded shows.
const QString kUnknown = QStringLiteral("Неизвестна");
// The prefix the log puts before a line that belongs to no device; NewLines strips it so
// expectations can be written without it.
const QString kNoDevice = QStringLiteral("Прибор -------\t");

// Answers the file dialog in advance and keeps what it was shown.
class TFileDialogs : public test::TRecordingDialogs {
 public:
  // Counts each call and keeps the directory and filter it was given, then returns FileAnswer as
  // the base class does, so an empty FileAnswer acts as a cancelled dialog.
  QString OpenFileName(QWidget*, const QString& directory, const QString& filter) override {
    ++Shown;
    ShownDirectory = directory;
    ShownFilter = filter;
    return FileAnswer;
  }
  int Shown = 0;
  QString ShownDirectory;
  QString ShownFilter;
};

// Writes the low 16 bits of value little-endian, low byte first: Put16(image, 0, 81) stores 0x51
// then 0x00. Higher bits are dropped, so callers pass value >> 16 for the upper half.
void Put16(std::vector<uint8_t>& image, size_t at, uint32_t value) {
  image[at] = static_cast<uint8_t>(value);
  image[at + 1] = static_cast<uint8_t>(value >> 8);
}

// An image without a build date that passes every check.
std::vector<uint8_t> MakeImage(const std::string& version, size_t payload) {
  // Bytes 0-3 hold the total length as two 16-bit halves, 4-5 the checksum, 6-7 the version's
  // length, then come the version text and payload bytes of 0x5A; for "ROZI-1.16" and 64 the
  // length is 8 + 9 + 64 = 81.
  const size_t length = 8 + version.size() + payload;
  std::vector<uint8_t> image(length, 0x5A);
  Put16(image, 0, static_cast<uint32_t>(length));
  Put16(image, 2, static_cast<uint32_t>(length >> 16));
  // The checksum field is zero while the sum is taken over the whole image, and the result is then
  // written in its place.
  Put16(image, 4, 0);
  Put16(image, 6, static_cast<uint32_t>(version.size()));
  std::copy(version.begin(), version.end(), image.begin() + 8);
  Put16(image, 4, Checksum16(image.data(), static_cast<uint16_t>(length)));
  return image;
}

// dialogs_ is a TFileDialogs here, so tests can read what the file dialog was shown.
class FirmwareSourcesTest : public test::TFormTest<TFileDialogs> {
 protected:
  // Creates or overwrites name in the test's folder and returns its full path; a failed open is
  // reported, but the path is still returned.
  QString Write(const QString& name, const std::vector<uint8_t>& bytes) {
    const QString path = dir_.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    return path;
  }

  // The log lines added since the last call, without their device prefix where it is there.
  QStringList NewLines() {
    // Lines added within one frame wait for the next frame; forcing the frame out first makes
    // every line logged so far visible.
    form_->ShowFrameNow();
    const QStringList all = FormUi(*form_).reLog->toPlainText().split(QLatin1Char('\n'));
    QStringList lines;
    // seen_ counts the view's lines already returned, so only the rest are new; empty lines are
    // skipped.
    for (qsizetype i = seen_; i < all.size(); ++i) {
      if (!all[i].isEmpty()) {
        // Only device-less lines lose their prefix; a line for a device keeps its own.
        lines << (all[i].startsWith(kNoDevice) ? all[i].mid(kNoDevice.size()) : all[i]);
      }
    }
    seen_ = all.size();
    return lines;
  }

  void Labels(const QString& version, const QString& date) const {
    EXPECT_EQ(FormUi(*form_).lblFileVer->text(), version);
    EXPECT_EQ(FormUi(*form_).lblFirmwDate->text(), date);
  }

  // Reads name with the read button.
  QStringList Read(const QString& name) {
    // Drops the lines already in the view so the result holds only what this click logged.
    NewLines();
    FormUi(*form_).edFWFile->setEditText(name);
    // The click reads whatever the box's edit text names, whether or not it is in the list.
    form_->btnFwLoadClick();
    return NewLines();
  }

  // The three lines of a good read from path; images made by MakeImage carry no build date, so the
  // date is always the unknown one.
  static QStringList Loaded(const QString& path, const QString& version) {
    return {QStringLiteral("Загружена прошивка из файла \"%1\"").arg(path),
            QStringLiteral("Версия прошивки \"%1\"").arg(version),
            QStringLiteral("Дата компиляции \"неизвестна\"")};
  }

  // Log lines compared against; kFailed closes every failed read.
  const QString kFailed = QStringLiteral("Ошибка загрузки прошивки");
  // The start-up's line on how FTDI trackers are reached (the library only: no kernel driver).
  const QString kRoute = QStringLiteral("Приборы FTDI доступны через библиотеку FTDI");
  const QString kWrongSize = QStringLiteral("Не верный размер файла прошивки");

  // Number of view lines NewLines has already handed out.
  qsizetype seen_ = 0;
};

TEST_F(FirmwareSourcesTest, EmbeddedStartShowsTheResourceImage) {
  // With no arguments the window starts in embedded mode and loads the image from its resources.
  TMainForm& form = Start({});
  const std::string sep = TimeSeparator();
  // The time separator comes from TimeSeparator, so the expected date follows it rather than a
  // fixed colon.
  const QString date = QString::fromStdString("07-11-2013 16" + sep + "25" + sep + "19");
  EXPECT_EQ(NewLines(), (QStringList{QStringLiteral("Загружена прошивка из ресурсов"),
                                     QStringLiteral("Версия прошивки \"ROZI-1.16\""),
                                     QStringLiteral("Дата компиляции \"%1\"").arg(date), kRoute}));
  Labels(QStringLiteral("ROZI-1.16"), date);
  EXPECT_FALSE(form.Session().FileMode());

  // A write job's load in embedded mode: its own record and blocks, nothing added anywhere.
  TFirmwareBlockList blocks;
  TImageInfo image;
  // JobLoad fills blocks and image as a write job would; in embedded mode the record has no file
  // name, and the one block is the whole 131072-byte image with address -1.
  ASSERT_EQ(TSessionTestAccess::JobLoad(form.Session(), blocks, image), TImageError::None);
  EXPECT_EQ(image.Version.VersionText(), "ROZI-1.16");
  EXPECT_TRUE(image.File.empty());
  // A SHA-256 digest written as hex takes 64 characters.
  EXPECT_EQ(image.Sha256.size(), 64u);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0]->Size, 131072);
  EXPECT_EQ(blocks[0]->Address, -1);
  EXPECT_TRUE(Recent().isEmpty());
}

TEST_F(FirmwareSourcesTest, FileModeWithAnEmptyBoxFindsNoFile) {
  // The externfirmware argument selects file mode; with nothing in the box the first load looks
  // for an empty name, hence the two spaces in the message.
  Start({"externfirmware"});
  EXPECT_EQ(NewLines(),
            (QStringList{QStringLiteral("Загрузка прошивки: Файл  не найден"), kFailed, kRoute}));
  Labels(kUnknown, kUnknown);
  EXPECT_TRUE(Recent().isEmpty());
  EXPECT_TRUE(form_->Session().FileMode());
}

TEST_F(FirmwareSourcesTest, ReadsAddEachGoodFileOnceAtTheTopAndFailuresKeepTheLabels) {
  TMainForm& form = Start({"externfirmware"});
  // Two good images plus one failure of each kind the reader reports; the failures are read only
  // after the good ones, so the labels and list they must leave alone are already set.
  const QString a = Write("a.eraw", MakeImage("ROZI-1.16", 64));
  const QString c_file = Write("c.raw", MakeImage("VTST-2.15", 3));
  std::vector<uint8_t> damaged = MakeImage("ROZI-1.17", 64);
  // Flips one bit of the version text after the checksum was written, so only the sum is wrong.
  damaged[8] ^= 1;
  const QString bad_sum = Write("bad.eraw", damaged);
  std::vector<uint8_t> short_one = MakeImage("ROZI-1.17", 64);
  // One byte shorter than its length word says.
  short_one.pop_back();
  const QString bad_size = Write("short.eraw", short_one);
  // A version text without the "-x.yy" part of the good ones; this failure logs no line of its own
  // before kFailed.
  const QString bad_version = Write("noversion.eraw", MakeImage("ROZI", 4));
  const QString empty = Write("empty.eraw", {});
  // A folder with an image's name is reported as not found, like a missing file.
  const QString folder = dir_.filePath("folder.eraw");
  ASSERT_TRUE(QDir().mkpath(folder));

  EXPECT_EQ(Read(a), Loaded(a, "ROZI-1.16"));
  // Reading the same file twice still lists it once.
  EXPECT_EQ(Read(a), Loaded(a, "ROZI-1.16"));
  EXPECT_EQ(Recent(), QStringList{a});
  // A file not yet listed goes to the top.
  EXPECT_EQ(Read(c_file), Loaded(c_file, "VTST-2.15"));
  EXPECT_EQ(Read(a), Loaded(a, "ROZI-1.16"));
  EXPECT_EQ(Recent(), (QStringList{c_file, a}));  // a known file keeps its place
  Labels(QStringLiteral("ROZI-1.16"), QStringLiteral("неизвестна"));

  struct Case {
    QString name;
    QStringList lines;
  };
  const std::vector<Case> failures = {
      {bad_sum, {QStringLiteral("Ошибка контрольной суммы файла прошивки"), kFailed}},
      {bad_size, {kWrongSize, kFailed}},
      {empty, {kWrongSize, kFailed}},
      {bad_version, {kFailed}},
      {folder, {QStringLiteral("Загрузка прошивки: Файл %1 не найден").arg(folder), kFailed}},
      {dir_.filePath("missing.eraw"),
       {QStringLiteral("Загрузка прошивки: Файл %1 не найден").arg(dir_.filePath("missing.eraw")),
        kFailed}},
  };
  // Each failure must log exactly its lines and leave both the labels of the last good read and
  // the list as they were.
  for (const Case& c : failures) {
    EXPECT_EQ(Read(c.name), c.lines) << c.name.toStdString();
    Labels(QStringLiteral("ROZI-1.16"), QStringLiteral("неизвестна"));
    EXPECT_EQ(Recent(), (QStringList{c_file, a}));
  }
  // The box keeps the last name typed even though it was not read.
  EXPECT_EQ(FormUi(form).edFWFile->currentText(), dir_.filePath("missing.eraw"));
}

TEST_F(FirmwareSourcesTest, CaseMattersInTheRecentList) {
  Start({"externfirmware"});
  const QString lower = Write("img.eraw", MakeImage("ROZI-1.16", 8));
  const QString upper = Write("IMG.eraw", MakeImage("ROZI-1.16", 8));
  Read(lower);
  Read(upper);
  // Names that differ only in case are two entries, the newer on top.
  EXPECT_EQ(Recent(), (QStringList{upper, lower}));
}

TEST_F(FirmwareSourcesTest, AJobLoadsTheTypedNameWithoutAddingIt) {
  TMainForm& form = Start({"externfirmware"});
  const QString a = Write("a.eraw", MakeImage("ROZI-1.16", 64));
  const QString d = Write("d.eraw", MakeImage("ROZI-2.11", 16));
  Read(a);

  FormUi(form).edFWFile->setEditText(d);  // typed, not read
  TFirmwareBlockList blocks;
  blocks.push_back(
      std::make_unique<TFirmwareBlock>(*TFirmwareBlock::Make(nullptr, 0, 7)));  // emptied first
  TImageInfo image;
  ASSERT_EQ(TSessionTestAccess::JobLoad(form.Session(), blocks, image), TImageError::None);
  // The job logs the same three lines as a button read and updates the labels, but adds nothing to
  // the list.
  EXPECT_EQ(NewLines(), Loaded(d, "ROZI-2.11"));
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0]->Size, 16);
  EXPECT_EQ(image.Version.VersionText(), "ROZI-2.11");
  EXPECT_EQ(image.File, d.toStdString()) << "the job names the file it read";
  Labels(QStringLiteral("ROZI-2.11"), QStringLiteral("неизвестна"));
  EXPECT_EQ(Recent(), QStringList{a});
}

TEST_F(FirmwareSourcesTest, HugeFilesAndEndlessDevicesGiveTheSizeErrorUnread) {
  Start({"externfirmware"});
  // 8 GiB on paper, nothing on disk: only its length word may be read.
  const QString sparse = dir_.filePath("huge.eraw");
  {
    // The head is a valid 21-byte image (8 + 9 + 4); truncate then stretches the file to 8 << 30
    // bytes, 8 GiB, without writing data.
    const std::vector<uint8_t> head = MakeImage("ROZI-1.16", 4);
    Write("huge.eraw", head);
    ASSERT_EQ(::truncate(QFile::encodeName(sparse).constData(), off_t{8} << 30), 0);
  }
  EXPECT_EQ(Read(sparse), (QStringList{kWrongSize, kFailed}));
  // /dev/zero has no end; the read must stop at the size limit and report the same error.
  EXPECT_EQ(Read(QStringLiteral("/dev/zero")), (QStringList{kWrongSize, kFailed}));
  EXPECT_TRUE(Recent().isEmpty());
  // Nothing good was read, so the labels stay unknown.
  Labels(kUnknown, kUnknown);

  const TFirmwareFile read = ReadFirmwareFile(QFile::encodeName(sparse).toStdString());
  EXPECT_EQ(read.Status, TFirmwareFile::kTooLarge);
  EXPECT_TRUE(read.Bytes.empty());
  // The length word says 21 bytes while the file is 8 GiB, so the two do not match.
  EXPECT_FALSE(read.LengthWordMatches);
}

// One byte longer than any image that could pass, with a length word that agrees: only the
// oversize error can end it, and the read button tells it in the program's error box.
TEST_F(FirmwareSourcesTest, OversizeFileWithAnHonestLengthWordIsToldInABox) {
  Start({"externfirmware"});
  // The payload is the length less the 8 header bytes and the 9 characters of "ROZI-1.16", so the
  // image is exactly one byte over kMaxFirmwareImageSize.
  const size_t length = kMaxFirmwareImageSize + 1;
  std::vector<uint8_t> image = MakeImage("ROZI-1.16", length - 8 - 9);
  ASSERT_EQ(image.size(), length);
  const QString path = Write("over.eraw", image);
  NewLines();
  // Clears the boxes from start-up so only this click's box is compared.
  dialogs_.Errors.clear();
  FormUi(*form_).edFWFile->setEditText(path);
  form_->btnFwLoadClick();
  // This error goes to an error box, not to the log.
  EXPECT_TRUE(NewLines().isEmpty());
  EXPECT_EQ(dialogs_.Errors, QStringList{QStringLiteral("Слишком большой размер блока прошивки")});
  EXPECT_TRUE(Recent().isEmpty());

  // The largest image the check could take is still read whole.
  image.pop_back();
  // After the last byte is dropped, the length word is rewritten to match the new size,
  // kMaxFirmwareImageSize.
  Put16(image, 0, static_cast<uint32_t>(image.size()));
  Put16(image, 2, static_cast<uint32_t>(image.size() >> 16));
  const QString largest = Write("largest.eraw", image);
  const TFirmwareFile read = ReadFirmwareFile(QFile::encodeName(largest).toStdString());
  EXPECT_EQ(read.Status, TFirmwareFile::kRead);
  EXPECT_EQ(read.Bytes.size(), kMaxFirmwareImageSize);
}

TEST_F(FirmwareSourcesTest, AFileLockedByAnotherOpenerIsNotRead) {
  Start({"externfirmware"});
  const QString path = Write("locked.eraw", MakeImage("ROZI-1.16", 8));
  // A second opener takes an exclusive flock on the file; LOCK_NB makes the lock fail at once
  // rather than wait if it cannot be taken.
  const int holder = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  // The locked file logs only kFailed and is not added to the list.
  EXPECT_EQ(Read(path), QStringList{kFailed});
  EXPECT_TRUE(Recent().isEmpty());
  ::close(holder);
  EXPECT_EQ(Read(path), Loaded(path, "ROZI-1.16"));  // the lock went with the holder
}

TEST_F(FirmwareSourcesTest, StreamsAreReadToTheirEndOrTheLimitWithoutWaiting) {
  // The second argument is a size limit: an endless stream goes past 16 bytes and is too large,
  // while /dev/null ends at once and reads as an empty file.
  EXPECT_EQ(ReadFirmwareFile("/dev/zero", 16).Status, TFirmwareFile::kTooLarge);
  const TFirmwareFile null_device = ReadFirmwareFile("/dev/null", 16);
  EXPECT_EQ(null_device.Status, TFirmwareFile::kRead);
  EXPECT_TRUE(null_device.Bytes.empty());
  // A pipe nobody writes to reads as empty instead of hanging the window.
  const QByteArray fifo = QFile::encodeName(dir_.filePath("pipe.eraw"));
  ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
  // With no writer on the pipe, the read must return rather than block.
  const TFirmwareFile pipe = ReadFirmwareFile(fifo.toStdString(), 16);
  EXPECT_EQ(pipe.Status, TFirmwareFile::kRead);
  EXPECT_TRUE(pipe.Bytes.empty());
}

TEST_F(FirmwareSourcesTest, DialogCancelChangesNothingAndConfirmReadsAtOnce) {
  TMainForm& form = Start({"externfirmware"});
  const QString a = Write("a.eraw", MakeImage("ROZI-1.16", 64));
  // The text in the box becomes the dialog's starting directory.
  FormUi(form).edFWFile->setEditText(dir_.filePath("old.eraw"));
  NewLines();

  // An empty answer acts as a cancel: the box text, log and labels stay as they were.
  dialogs_.FileAnswer.clear();
  FormUi(form).btnFwOpen->click();
  EXPECT_EQ(dialogs_.Shown, 1);
  EXPECT_EQ(dialogs_.ShownDirectory, dir_.filePath("old.eraw"));
  EXPECT_EQ(dialogs_.ShownFilter,
            QStringLiteral("Encode Raw binary (*.eraw);;Raw binary (*.raw);;Any files (*)"));
  EXPECT_EQ(FormUi(form).edFWFile->currentText(), dir_.filePath("old.eraw"));
  EXPECT_TRUE(NewLines().isEmpty());
  Labels(kUnknown, kUnknown);

  // A chosen file is put in the box and read straight away, as a click on the read button would.
  dialogs_.FileAnswer = a;
  FormUi(form).btnFwOpen->click();
  EXPECT_EQ(FormUi(form).edFWFile->currentText(), a);
  EXPECT_EQ(NewLines(), Loaded(a, "ROZI-1.16"));
  EXPECT_EQ(Recent(), QStringList{a});
  Labels(QStringLiteral("ROZI-1.16"), QStringLiteral("неизвестна"));
}

}  // namespace
