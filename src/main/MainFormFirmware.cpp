// Firmware sources as the window shows them: the file named in edFWFile, the read and open
// buttons, the recent-file list and the two labels of the loaded image. The session loads it.
//
// Main thread only.

#include "Dialogs.h"
#include "MainForm.h"
#include "Words.h"

namespace updater {

namespace {

constexpr char kOpenDialogFilter[] =
    "Encode Raw binary (*.eraw);;Raw binary (*.raw);;Any files (*)";

}  // namespace

void TMainForm::btnFwOpenClick() {
  const QString chosen =
      Dialogs().OpenFileName(this, edFWFile->currentText(), QString::fromUtf8(kOpenDialogFilter));
  if (chosen.isEmpty()) {
    return;
  }
  edFWFile->setEditText(chosen);
  btnFwLoadClick();
}

void TMainForm::btnFwLoadClick() {
  ShowImageRead(session_.LoadCurrentImage());
}

void TMainForm::ShowImageRead(TImageError error) {
  if (error == TImageError::TooLarge) {
    Dialogs().Error(QString::fromStdString(words::ImageTooLarge()));
    return;
  }
  // The session reads the box's text as it changes; a file that loaded goes into the list.
  if (error != TImageError::None || !session_.FileMode()) {
    return;
  }
  const QString text = edFWFile->currentText();
  for (int i = 0; i < edFWFile->count(); ++i) {
    if (edFWFile->itemText(i) == text) {
      return;
    }
  }
  edFWFile->insertItem(0, text);
  // Inserting into an empty list makes the new item current; the typed text must stay as is.
  if (edFWFile->currentText() != text) {
    edFWFile->setEditText(text);
  }
}

void TMainForm::ShowImageVersion(const TImageInfo& image) {
  lblFileVer->setText(QString::fromStdString(words::VersionForPeople(image.Version)));
  lblFirmwDate->setText(QString::fromStdString(words::BuildDateText(image.Version)));
  FitImageLabels();
}

}  // namespace updater
