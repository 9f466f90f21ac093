// The settings file through the real window, offscreen: what a start applies from it, what a
// shutdown writes back, and files written by hand or damaged.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MainForm.h"
#include "SettingsFile.h"
#include "form_controls.h"
#include "form_fixture.h"
#include "form_rig.h"

using namespace updater;

namespace {

// Each test writes the settings file under the fixture's folder, starts the window, and stops it.
// Destroying the form runs its shutdown, which writes the file back, so ReadIni after Stop sees
// what the shutdown left. The default argument starts the window in file mode, and an empty
// argument list starts an embedded run.
class SettingsTest : public test::TFormTest<test::TRecordingDialogs> {
 protected:
  QString Path() const { return dir_.filePath(QString::fromUtf8(kSettingsFileName)); }
  // Truncating means each write replaces the whole file, so the cases of one loop never see each
  // other's entries. A failed ASSERT here only leaves this helper; the test goes on.
  void WriteIni(const QByteArray& text) const {
    QFile file(Path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
  }
  // Gives an empty array when the file cannot be opened, for example when it is absent or a folder
  // stands at its path.
  QByteArray ReadIni() const {
    QFile file(Path());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  TMainForm& Start(std::vector<std::string> args = {"externfirmware"}) {
    return TFormTest::Start(std::move(args));
  }
  // The order of the shutdown steps shows in AnUnwritableFileLeavesTheShutdownAndTheUserAlone:
  // SaveSettings, then Shutdown, then CloseDevices.
  void Stop() { form_.reset(); }
};

// The virtual geometry spans all screens. Placement cases count from its size, and the height
// clamp is checked against it.
QRect Desktop() {
  return QGuiApplication::primaryScreen()->virtualGeometry();
}

// MainForm holds seven fields: the frame's x, y, width and height, the auto-write flag, the log
// height, and the log-to-file flag. PlacementValuesApplyOneByOne sets them one at a time.
TEST_F(SettingsTest, NoFileStartsAsDesignedAndTheFirstShutdownWritesKeyValueLines) {
  TMainForm& form = Start();
  EXPECT_EQ(form.BdUrl(), "http://test.veltorium.example/prog.ashx");
  EXPECT_FALSE(FormUi(form).cbAutoWrite->isChecked());
  EXPECT_FALSE(FormUi(form).cbWritelogToFile->isChecked());
  EXPECT_TRUE(Recent().isEmpty());
  EXPECT_EQ(FormUi(form).edFWFile->currentText(), QString());
  const QRect outer = form.frameGeometry();
  const int log_height = FormUi(form).reLog->height();
  Stop();

  // Compared byte for byte. With no file chosen, LastFile is written empty, and an empty list
  // writes no FILES section.
  EXPECT_EQ(ReadIni().toStdString(),
            QStringLiteral("[COMMON]\nMainForm=%1,%2,%3,%4,0,%5,0\nLastFile=\n")
                .arg(outer.x())
                .arg(outer.y())
                .arg(outer.width())
                .arg(outer.height())
                .arg(log_height)
                .toStdString());
}

TEST_F(SettingsTest, RoundTripKeepsPlacementOptionsLogHeightAndFiles) {
  TMainForm& form = Start();
  form.move(40, 30);
  form.resize(700, 500);
  FormUi(form).cbAutoWrite->setChecked(true);
  FormUi(form).cbWritelogToFile->setChecked(true);
  // Asks for a 120-pixel log pane; the restart must give reLog exactly that height.
  FormUi(form).Splitter1->setSizes({FormUi(form).Splitter1->height() - 3 - 120, 120});
  FormUi(form).edFWFile->addItem(QStringLiteral("/srv/a.eraw"));
  // A path with non-ASCII letters and a space must come back unchanged.
  FormUi(form).edFWFile->addItem(QStringLiteral("/srv/б в.raw"));
  // The edited text is saved as LastFile and restored as the current text, but it is not added to
  // the recent list, which keeps only the two items.
  FormUi(form).edFWFile->setEditText(QStringLiteral("/srv/typed.eraw"));
  const QRect outer = form.frameGeometry();
  Stop();

  TMainForm& again = Start();
  EXPECT_EQ(again.frameGeometry(), outer);
  EXPECT_TRUE(FormUi(again).cbAutoWrite->isChecked());
  EXPECT_TRUE(FormUi(again).cbWritelogToFile->isChecked());
  EXPECT_EQ(FormUi(again).reLog->height(), 120);
  EXPECT_EQ(Recent(), (QStringList{QStringLiteral("/srv/a.eraw"), QStringLiteral("/srv/б в.raw")}));
  EXPECT_EQ(FormUi(again).edFWFile->currentText(), QStringLiteral("/srv/typed.eraw"));
}

TEST_F(SettingsTest, HandWrittenFileKeepsItsOrderAndForeignEntries) {
  WriteIni(
      "; kept with its section\n"
      "[OTHER]\n"
      "x=1\n"
      "\n"
      "[COMMON]\n"
      "LastFile=/srv/last.eraw\n"
      "Foreign=keep me\n"
      "MainForm=abc\n"
      "BDURL=http://elsewhere.example/p\n"
      "\n"
      "[FILES]\n"
      "b=/srv/b.eraw\n"
      "a=\n"
      "z=/srv/b.eraw\n"
      "1=/srv/old one.eraw\n");
  TMainForm& form = Start();
  EXPECT_EQ(form.BdUrl(), "http://elsewhere.example/p");
  // Key names do not matter, an empty value is no item, equal values stay apart.
  EXPECT_EQ(Recent(), (QStringList{QStringLiteral("/srv/b.eraw"), QStringLiteral("/srv/b.eraw"),
                                   QStringLiteral("/srv/old one.eraw")}));
  // LastFile sets the current text even though that path is not in the list.
  EXPECT_EQ(FormUi(form).edFWFile->currentText(), QStringLiteral("/srv/last.eraw"));
  const QRect outer = form.frameGeometry();
  const int log_height = FormUi(form).reLog->height();
  Stop();

  // COMMON keeps its entry order; only the unreadable MainForm is replaced. In FILES, the old keys
  // b, a and z stay as they were, and the list is written under keys 0 to 2: key 1 is overwritten
  // in place, while 0 and 2 are added after it. Five non-empty values remain (b, z, 1, 0, 2),
  // hence the count of five on the next start.
  const std::string saved = ReadIni().toStdString();
  // The library lays out blank lines its own way; the entries and their order are the file's.
  EXPECT_EQ(saved, QStringLiteral("; kept with its section\n"
                                  "\n"
                                  "\n"
                                  "[OTHER]\n"
                                  "x=1\n"
                                  "\n"
                                  "\n"
                                  "[COMMON]\n"
                                  "LastFile=/srv/last.eraw\n"
                                  "Foreign=keep me\n"
                                  "MainForm=%1,%2,%3,%4,0,%5,0\n"
                                  "BDURL=http://elsewhere.example/p\n"
                                  "\n"
                                  "\n"
                                  "[FILES]\n"
                                  "b=/srv/b.eraw\n"
                                  "a=\n"
                                  "z=/srv/b.eraw\n"
                                  "1=/srv/b.eraw\n"
                                  "0=/srv/b.eraw\n"
                                  "2=/srv/old one.eraw\n")
                       .arg(outer.x())
                       .arg(outer.y())
                       .arg(outer.width())
                       .arg(outer.height())
                       .arg(log_height)
                       .toStdString());

  // The next start lists the files under both their old and their new keys; "1" was
  // overwritten.
  EXPECT_EQ(FormUi(Start()).edFWFile->count(), 5);
}

// The command line names a file that exists, and that file becomes the current text instead of
// LastFile.
TEST_F(SettingsTest, CommandLineFileWinsOverLastFile) {
  WriteIni("[COMMON]\nLastFile=/srv/last.eraw\n");
  const QString named = dir_.filePath(QStringLiteral("given.eraw"));
  QFile given(named);
  ASSERT_TRUE(given.open(QIODevice::WriteOnly));
  given.close();
  EXPECT_EQ(FormUi(Start({named.toStdString()})).edFWFile->currentText(), named);
}

// With no arguments, LastFile is not shown, and the shutdown writes it empty. The recent list is
// written back as it was read.
TEST_F(SettingsTest, EmbeddedRunWritesAnEmptyLastFileAndTheListUnchanged) {
  WriteIni("[COMMON]\nLastFile=/srv/last.eraw\n[FILES]\n0=/srv/a.eraw\n1=/srv/b.eraw\n");
  TMainForm& form = Start({});
  EXPECT_EQ(FormUi(form).edFWFile->currentText(), QString());
  Stop();
  const QByteArray text = ReadIni();
  EXPECT_TRUE(text.contains("LastFile=\n")) << text.toStdString();
  EXPECT_TRUE(text.endsWith("[FILES]\n0=/srv/a.eraw\n1=/srv/b.eraw\n")) << text.toStdString();
}

TEST_F(SettingsTest, PlacementValuesApplyOneByOne) {
  // Where a window without settings goes, and what it shows.
  TMainForm& plain = Start();
  const QPoint designed = plain.pos();
  const QSize designed_size = plain.frameGeometry().size();
  const int designed_log = FormUi(plain).reLog->height();
  Stop();

  const int w = Desktop().width();
  const int h = Desktop().height();
  struct Case {
    std::string text;
    QPoint pos;
    QSize size;
    bool auto_write;
    int log;
    bool log_file;
  };
  // Fewer than four fields, or text that is no number, applies nothing. Four fields set position
  // and size; the fifth sets auto-write, the sixth the log height, and the seventh log-to-file. An
  // eighth field is ignored. A negative position or size keeps the designed value. At the
  // bottom-right edge, a position 101 pixels short of the desktop's edge is taken, while one 100
  // short falls back. A space after a comma is accepted, but " 10 ," rejects the whole line. An x
  // too large for an int falls back alone, while y and the size still apply.
  const std::vector<Case> cases = {
      {"100,50", designed, designed_size, false, designed_log, false},
      {"abc", designed, designed_size, false, designed_log, false},
      {"100,50,700,500", {100, 50}, {700, 500}, false, designed_log, false},
      {"100,50,700,500,1", {100, 50}, {700, 500}, true, designed_log, false},
      {"-1,-1,700,500,1,200,0", designed, {700, 500}, true, 200, false},
      {"-5,-7,-1,-1,0,-1,1", designed, designed_size, false, designed_log, true},
      {std::to_string(w - 100) + "," + std::to_string(h - 100) + ",700,500",
       designed,
       {700, 500},
       false,
       designed_log,
       false},
      {std::to_string(w - 101) + "," + std::to_string(h - 101) + ",700,500",
       {w - 101, h - 101},
       {700, 500},
       false,
       designed_log,
       false},
      {"10, 20,700,500", {10, 20}, {700, 500}, false, designed_log, false},
      {" 10 ,20,700,500", designed, designed_size, false, designed_log, false},
      {"10,20,700,500,1,150,1,99", {10, 20}, {700, 500}, true, 150, true},
      {"99999999999,20,700,500", {designed.x(), 20}, {700, 500}, false, designed_log, false},
  };
  for (const Case& c : cases) {
    WriteIni(QByteArray("[COMMON]\nMainForm=") + c.text.c_str() + "\n");
    TMainForm& form = Start();
    // An axis that is not applied keeps where the system put the window, which the offscreen
    // platform settles only after the first show, by up to its frame margin.
    const int margin = (form.frameGeometry().width() - form.width()) / 2;
    // The tolerance applies only on an axis expected to keep the designed position; an applied
    // value must match exactly.
    EXPECT_NEAR(form.pos().x(), c.pos.x(), c.pos.x() == designed.x() ? margin : 0) << c.text;
    EXPECT_NEAR(form.pos().y(), c.pos.y(), c.pos.y() == designed.y() ? margin : 0) << c.text;
    EXPECT_EQ(form.frameGeometry().size(), c.size) << c.text;
    EXPECT_EQ(FormUi(form).cbAutoWrite->isChecked(), c.auto_write) << c.text;
    EXPECT_EQ(FormUi(form).reLog->height(), c.log) << c.text;
    EXPECT_EQ(FormUi(form).cbWritelogToFile->isChecked(), c.log_file) << c.text;
    Stop();
  }
}

// A width of 10 is raised to the window's minimum. A height that still fits an int is cut to the
// desktop, and the log height stays below Panel1's height.
TEST_F(SettingsTest, SizesStayWithinTheWindowsLimitsAndTheDesktop) {
  WriteIni("[COMMON]\nMainForm=0,0,10,2000000000,0,2000000000,0\n");
  TMainForm& form = Start();
  EXPECT_EQ(form.width(), form.minimumWidth());
  EXPECT_LE(form.frameGeometry().height(), Desktop().height());
  EXPECT_LT(FormUi(form).reLog->height(), FormUi(form).Panel1->height());
}

// Lines without '=' and with an empty key add no item. The 2 MiB value is read whole. "[COMMON"
// opens no section, and a second FILES section adds to the list, so the items are the entries
// under keys 0, 1 and 2.
TEST_F(SettingsTest, DamagedFilesReadWithoutHarm) {
  const std::string long_value(2 * 1024 * 1024, 'x');
  WriteIni(QByteArray("[FILES]\nno equals sign here\n=no key\n0=/srv/a.eraw\n") +
           "1=" + QByteArray::fromStdString(long_value) + "\n" +
           "[COMMON\n"
           "[FILES]\n"
           "2=/srv/\xff\xfe.eraw\n"
           "[\xc3\x28]\n"
           "k=v\n"
           "[COMMON]\nMainForm=1,2,700,500,1,100,1\n[COMMON]\nBDURL=u\n");
  TMainForm& form = Start();
  ASSERT_EQ(FormUi(form).edFWFile->count(), 3);
  EXPECT_EQ(FormUi(form).edFWFile->itemText(0), QStringLiteral("/srv/a.eraw"));
  EXPECT_EQ(FormUi(form).edFWFile->itemText(1).size(), static_cast<qsizetype>(long_value.size()));
  EXPECT_TRUE(FormUi(form).cbAutoWrite->isChecked());  // both COMMON sections count
  // The second COMMON section supplies BDURL, just as it supplies the auto-write flag.
  EXPECT_EQ(form.BdUrl(), "u");
  Stop();
  const QByteArray text = ReadIni();
  EXPECT_TRUE(text.contains("[\xc3\x28]\nk=v\n")) << "a foreign section with a non-UTF-8 name";
}

TEST_F(SettingsTest, AnUnwritableFileLeavesTheShutdownAndTheUserAlone) {
  // A folder where the file should be: read as empty, never replaced.
  ASSERT_TRUE(QDir().mkpath(Path()));
  std::vector<std::string> steps;
  TMainForm& form = Start();
  // Hooked only after Start, so only the shutdown's steps are recorded.
  form.OnStep = [&steps](std::string_view step) { steps.emplace_back(step); };
  FormUi(form).cbAutoWrite->setChecked(true);
  Stop();
  EXPECT_EQ(steps, (std::vector<std::string>{"SaveSettings", "Shutdown", "CloseDevices"}));
  EXPECT_TRUE(QFileInfo(Path()).isDir());
  // The failed write reports no error dialog.
  EXPECT_TRUE(dialogs_.Errors.isEmpty());
}

TEST_F(SettingsTest, AReadOnlyFolderKeepsTheOldFile) {
  WriteIni("[COMMON]\nMainForm=1,2,700,500,0,100,0\n");
  const QByteArray before = ReadIni();
  // A read-only file in a read-only folder, so the file can neither be rewritten nor replaced by a
  // new one.
  ASSERT_EQ(::chmod(QFile::encodeName(Path()).constData(), 0444), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(dir_.path()).constData(), 0555), 0);
  // A user whom the modes do not bind could still write the file, and then nothing would be
  // tested; the folder's mode is restored before skipping.
  if (::access(QFile::encodeName(Path()).constData(), W_OK) == 0) {
    ::chmod(QFile::encodeName(dir_.path()).constData(), 0755);
    GTEST_SKIP() << "permissions do not bind this user";
  }
  TMainForm& form = Start();
  FormUi(form).cbAutoWrite->setChecked(true);
  Stop();
  ::chmod(QFile::encodeName(dir_.path()).constData(), 0755);
  // The file must match its earlier bytes, even though auto-write changed.
  EXPECT_EQ(ReadIni(), before);
  EXPECT_TRUE(dialogs_.Errors.isEmpty());
}

// [RECORDS] Database= points the window's jobs at a records server: a connection without a
// password is taken (and said), one with a password is refused in the log without repeating
// it; either way the section stays in the file the shutdown writes.
TEST_F(SettingsTest, TheRecordsConnectionIsTakenOrRefusedAndKept) {
  // The outbox goes to the test's folder, never the user's.
  const QByteArray old_state = qgetenv("XDG_STATE_HOME");
  // An unset variable and an empty one differ, so both the value and whether it was set are kept
  // for the restore below.
  const bool had_state = qEnvironmentVariableIsSet("XDG_STATE_HOME");
  qputenv("XDG_STATE_HOME", dir_.filePath(QStringLiteral("state")).toUtf8());
  struct TCase {
    const char* connection;
    const char* says;
  };
  // The first connection has no password and names a host that does not exist; it must still be
  // taken and announced. The second one carries a password and must be refused, and neither log
  // may contain the password's text.
  for (const TCase& c : {TCase{"host=/nonexistent-records port=1 dbname=flash",
                               "Записи о прошивке отправляются на сервер: "},
                         TCase{"dbname=flash password=s3cret-pw",
                               "Записи о прошивке не отправляются: в строке подключения есть "
                               "пароль"}}) {
    SCOPED_TRACE(c.connection);
    const QByteArray ini = QByteArray("[RECORDS]\nDatabase=") + c.connection + "\n";
    WriteIni(ini);
    TMainForm& form = Start();
    // Called before reading the log, whose lines may otherwise still be waiting for their frame.
    form.ShowFrameNow();
    const QString log = FormUi(form).reLog->toPlainText();
    EXPECT_TRUE(log.contains(QString::fromUtf8(c.says))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("s3cret"))) << log.toStdString();
    Stop();
    // The section is written back exactly as it was read, password and all.
    EXPECT_TRUE(ReadIni().contains(ini)) << ReadIni().toStdString();
  }
  if (had_state) {
    qputenv("XDG_STATE_HOME", old_state);
  } else {
    qunsetenv("XDG_STATE_HOME");
  }
}

TEST_F(SettingsTest, ASettingsFolderThatCannotBeMadeIsToldAndTheRunGoesOn) {
  // A file where a parent of the settings folder should be.
  QFile blocker(dir_.filePath(QStringLiteral("taken")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  // A parent of this folder is the regular file made above, so the folder cannot be created.
  const QString folder = dir_.filePath(QStringLiteral("taken/veltorium-updater"));
  SetSettingsFolder(folder.toStdString());

  TMainForm& form = Start();
  form.ShowFrameNow();
  // The first log line names the folder with a trailing slash and the file that blocks it.
  EXPECT_EQ(FormUi(form).reLog->toPlainText().split(QLatin1Char('\n')).first(),
            QStringLiteral("Прибор -------\tНастройки не будут сохранены: не удалось создать "
                           "папку %1/ (имя %2 занято файлом)")
                .arg(folder, blocker.fileName()));
  FormUi(form).cbAutoWrite->setChecked(true);
  Stop();
  // The shutdown leaves the blocking file as it was: a file, and empty.
  EXPECT_TRUE(QFileInfo(blocker.fileName()).isFile());
  EXPECT_EQ(QFileInfo(blocker.fileName()).size(), 0);
  EXPECT_TRUE(dialogs_.Errors.isEmpty());
}

// A line that begins with the UTF-8 signature in the middle of a file is an entry of the
// unnamed section. Set out first by a shutdown, it must not turn into the signature and a
// [FILES] section that the next start would read as the list of recent files.
TEST(SettingsFileText, AnEntryBeginningWithTheSignatureReadsBackAsItWas) {
  TSettingsFile file("");
  // "junk" and the two lines after it all belong to the unnamed section. The line that begins with
  // the signature is one entry whose key contains "[FILES]x", so no FILES section exists.
  ASSERT_TRUE(file.Parse("junk\n\xEF\xBB\xBF[FILES]x=1\ny=2\n[COMMON]\nBDURL=u\n"));
  ASSERT_TRUE(file.Keys("FILES").empty());
  const std::optional<std::string> text = file.Text();
  ASSERT_TRUE(text.has_value());
  TSettingsFile again("");
  // Parsing the written text again must give the same unnamed keys, still no FILES section, and
  // COMMON's value.
  ASSERT_TRUE(again.Parse(*text)) << *text;
  EXPECT_TRUE(again.Keys("FILES").empty()) << *text;
  EXPECT_EQ(again.Keys(""), file.Keys("")) << *text;
  EXPECT_EQ(again.Value("COMMON", "BDURL", ""), "u");
}

}  // namespace
