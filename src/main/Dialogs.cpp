/*
 * Defaults for the optional calls: details fall back to the plain error box, and the rest show
 * nothing and report nothing chosen or opened.
 */
#include "Dialogs.h"

namespace updater {

void TDialogs::ErrorWithDetails(const QString& text, const QString&) {
  Error(text);
}

void TDialogs::CrashReport(const TCrashReportView&, QWidget*) {}

QString TDialogs::SaveFileName(QWidget*, const QString&) {
  return {};
}

bool TDialogs::OpenUrl(const QUrl&) {
  return false;
}

}  // namespace updater
