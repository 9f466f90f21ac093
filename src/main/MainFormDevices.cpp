// The device panels: one per device the session lists, stacked in the order listed, with the
// status line, the write button and the progress bar the session's signals set; progress steps
// are shown a frame at a time with the log's lines (MainFormLog.cpp).
//
// Main thread only.

#include <QProgressBar>
#include <QPushButton>

#include "MainForm.h"
#include "Words.h"

namespace updater {

TFWLoaderDevGroup* TMainForm::Panel(TDeviceKey key) const {
  const auto found = panels_.find(key);
  return found == panels_.end() ? nullptr : found->second.get();
}

void TMainForm::AddPanel(const TDeviceView& device) {
  frames_.ShowWithThisTurn();
  const TDeviceFacts& facts = device.Facts;
  auto panel = std::make_unique<TFWLoaderDevGroup>(
      DevPanel, device.Id, words::VersionForPeople(facts.Firmware),
      facts.InBootLoader() ? words::VersionForPeople(facts.BootLoader) : std::string());
  panel->btnWrite->setEnabled(facts.InBootLoader());
  const TDeviceKey key = device.Key;
  connect(panel->btnWrite, &QPushButton::clicked, this,
          [this, key] { session_.RequestWrite(key); });
  panels_[key] = std::move(panel);
  SetDevAreaHeight();
}

void TMainForm::ShowStatus(TDeviceKey key, const TDeviceStatus& status) {
  // The lines and steps that led to this status are shown with it, not a frame after.
  frames_.ShowWithThisTurn();
  if (TFWLoaderDevGroup* panel = Panel(key)) {
    const words::TPanelMessage message =
        words::PanelMessage(status.State, status.Outcome ? &*status.Outcome : nullptr);
    ShowDevMessage(*panel, message.Text, message.Kind);
    panel->btnWrite->setEnabled(status.CanWrite);
  }
}

void TMainForm::ShowProgress(TDeviceKey key, const TJobSteps& steps) {
  frame_progress_[key] = steps.Percent();
  frames_.Changed();
}

void TMainForm::RemovePanel(TDeviceKey key) {
  frames_.ShowWithThisTurn();
  panels_.erase(key);
  SetDevAreaHeight();
}

// 96 pixels per device, or 90 with none, so that the scroll box scrolls when the panels do not
// fit.
void TMainForm::SetDevAreaHeight() {
  const auto count = static_cast<int>(panels_.size());
  DevPanel->setMinimumHeight(count == 0 ? kEmptyDevAreaHeight : kDevPanelPitch * count);
}

}  // namespace updater
