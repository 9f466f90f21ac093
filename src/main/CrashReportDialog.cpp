/*
 * Shows a crash report left by an earlier run in a dialog with save, copy, mail and close buttons.
 * Each action button calls a member that goes back through the TDialogs seam: Save through
 * SaveText, Mail through CrashMailUrl and OpenUrl. ShowUnseenCrashReport finds the unseen reports,
 * fills a TCrashReportView from the last one's file and from the settings resource, and marks
 * every unseen report as seen. It then hands the view to TDialogs::CrashReport.
 */
#include "CrashReportDialog.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QSettings>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <vector>

#include "CrashReport.h"
#include "FormFont.h"
#include "Words.h"

namespace updater {

namespace {

constexpr char kSettingsResource[] = ":/crash/crash-report.ini";
// A mail program is started with the whole URL on its command line; the body keeps well under
// the system's limit for one argument.
constexpr int kMailBodyChars = 6000;

// Words' texts are std::string; fromStdString reads them as UTF-8.
QString Text(const std::string& text) {
  return QString::fromStdString(text);
}

}  // namespace

TCrashReportDialog::TCrashReportDialog(const TCrashReportView& report, TDialogs& dialogs,
                                       QWidget* parent)
    : QDialog(parent), report_(report), dialogs_(dialogs) {
  setWindowTitle(QString::fromUtf8(kErrorCaption));
  setObjectName(QStringLiteral("CrashReportDialog"));
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(Text(words::CrashReportHead()), this);
  label->setTextFormat(Qt::PlainText);
  layout->addWidget(label);
  auto* text = new QPlainTextEdit(this);
  text->setObjectName(QStringLiteral("CrashReportText"));
  text->setReadOnly(true);
  text->setLineWrapMode(QPlainTextEdit::NoWrap);
  text->setPlainText(report.text);
  layout->addWidget(text);

  auto* buttons = new QDialogButtonBox(this);
  struct TButton {
    const char* name;
    std::string text;
    void (TCrashReportDialog::*action)();
  };
  const TButton kButtons[] = {{"btnSave", words::CrashSaveButton(), &TCrashReportDialog::Save},
                              {"btnCopy", words::CrashCopyButton(), &TCrashReportDialog::Copy},
                              {"btnMail", words::CrashMailButton(), &TCrashReportDialog::Mail}};
  for (const TButton& entry : kButtons) {
    QPushButton* button = buttons->addButton(Text(entry.text), QDialogButtonBox::ActionRole);
    button->setObjectName(QString::fromLatin1(entry.name));
    // In a QDialog an auto-default button becomes the default once it has focus, so Enter could
    // save or mail; with this off, Enter stays on the close button.
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, entry.action);
  }
  QPushButton* close =
      buttons->addButton(Text(words::CrashCloseButton()), QDialogButtonBox::RejectRole);
  close->setObjectName(QStringLiteral("btnClose"));
  close->setDefault(true);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Action buttons would close the box as well; only the close button does.
  layout->addWidget(buttons);
  UseFormFont(this);
  resize(760, 520);
}

void TCrashReportDialog::Save() {
  // SaveText suggests the report's own file name in the home folder. Its result is dropped because
  // SaveText has already shown any error box.
  SaveText(dialogs_, this, report_.text, QFileInfo(report_.path).fileName());
}

void TCrashReportDialog::Copy() {
  // Copies the whole text, module list included, unlike the mail body.
  QGuiApplication::clipboard()->setText(report_.text);
}

void TCrashReportDialog::Mail() {
  // OpenUrl's answer is not used: nothing is shown when no program takes the URL.
  dialogs_.OpenUrl(CrashMailUrl(report_));
}

QUrl CrashMailUrl(const TCrashReportView& report) {
  QString body = report.text;
  // The module list is cut off from its leading newline on, and that newline is kept: in
  // "abc\nmodules (3)..." modules is 3 and truncate(4) leaves "abc\n".
  const qsizetype modules = body.indexOf(QStringLiteral("\nmodules ("));
  if (modules >= 0) {
    body.truncate(modules + 1);
  }
  // The cap applies after the cut. A 7000-character head keeps 6000 characters and then ends in
  // "\n...\n".
  if (body.size() > kMailBodyChars) {
    body.truncate(kMailBodyChars);
    body += QStringLiteral("\n...\n");
  }
  // After a kept newline this leaves a blank line before the path. An uncut text that lacks a
  // final newline gets only one.
  body += QStringLiteral("\n") + report.path + QLatin1Char('\n');
  QUrl url;
  url.setScheme(QStringLiteral("mailto"));
  url.setPath(report.mail_address);
  QUrlQuery query;
  // Encoded by hand: a '+' or '&' in the text must reach the mail program as it is.
  query.addQueryItem(QStringLiteral("subject"),
                     QString::fromLatin1(QUrl::toPercentEncoding(report.mail_subject)));
  // toPercentEncoding yields ASCII only, so fromLatin1 loses nothing.
  query.addQueryItem(QStringLiteral("body"), QString::fromLatin1(QUrl::toPercentEncoding(body)));
  url.setQuery(query);
  return url;
}

bool SaveText(TDialogs& dialogs, QWidget* parent, const QString& text, const QString& file_name) {
  // The dialog starts at file_name inside the home folder. An empty answer means cancelled.
  const QString path = dialogs.SaveFileName(parent, QDir::home().filePath(file_name));
  if (path.isEmpty()) {
    return false;
  }
  // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed write
  // leaves any existing file as it was.
  QSaveFile file(path);
  const QByteArray bytes = text.toUtf8();
  // Evaluation stops at the first failure, and a short write counts as one. An uncommitted
  // QSaveFile is discarded when it goes out of scope.
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    dialogs.Error(Text(words::SaveFailed()) + QLatin1Char(' ') + path);
    return false;
  }
  return true;
}

bool ShowUnseenCrashReport(TDialogs& dialogs, const std::string& logs_folder,
                           const char* program_name, QWidget* parent) {
  if (logs_folder.empty()) {
    return false;
  }
  const std::vector<std::string> unseen = crash::UnseenReports(logs_folder, program_name);
  if (unseen.empty()) {
    return false;
  }
  TCrashReportView view;
  // The last entry of the list is the one shown.
  view.path = QString::fromStdString(unseen.back());
  QFile file(view.path);
  // An unreadable report still gets a dialog, with its path and an empty text.
  if (file.open(QIODevice::ReadOnly)) {
    view.text = QString::fromUtf8(file.readAll());
  }
  // Missing keys give an empty address or subject.
  const QSettings settings(QString::fromLatin1(kSettingsResource), QSettings::IniFormat);
  view.mail_address = settings.value(QStringLiteral("report/address")).toString();
  view.mail_subject = settings.value(QStringLiteral("report/subject")).toString();
  // Marked first: should the program end while the dialog is open, it does not come back.
  for (const std::string& report : unseen) {
    crash::MarkSeen(report);
  }
  // Returns true without waiting for the user.
  dialogs.CrashReport(view, parent);
  return true;
}

}  // namespace updater
