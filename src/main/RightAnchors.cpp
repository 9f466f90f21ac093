/*
 * Keeps controls anchored to their parent's right edge: each added control's right gap is measured
 * against the design width and applied at once, and the event filter installed in the constructor
 * reapplies every gap on each resize of the parent.
 */
#include "RightAnchors.h"

#include <QEvent>
#include <QWidget>
#include <algorithm>

namespace updater {

TRightAnchors::TRightAnchors(QWidget* parent, int design_width)
    : QObject(parent), parent_(parent), design_width_(design_width) {
  parent_->installEventFilter(this);
}

void TRightAnchors::Follow(QWidget* control, int min_left) {
  Add(control, false, min_left);
}

void TRightAnchors::Stretch(QWidget* control) {
  Add(control, true, 0);
}

void TRightAnchors::Add(QWidget* control, bool stretches, int min_left) {
  const QRect design = control->geometry();
  // Example: design width 400 and a control at x 300, 80 wide, give a gap of 20; at parent width
  // 500 its right edge goes to 480.
  items_.push_back({control, design_width_ - (design.x() + design.width()), stretches, min_left});
  Apply(parent_->width());
}

void TRightAnchors::Retake(QWidget* control) {
  for (TItem& item : items_) {
    if (item.Control == control) {
      const QRect now = control->geometry();
      // Measured against the present width, not the design width, since the control was just
      // placed at it.
      item.RightGap = parent_->width() - (now.x() + now.width());
    }
  }
}

void TRightAnchors::Apply(int width) {
  for (const TItem& item : items_) {
    const QRect now = item.Control->geometry();
    const int right = width - item.RightGap;  // one past the control's last column
    if (item.Stretches) {
      item.Control->setGeometry(now.x(), now.y(), std::max(0, right - now.x()), now.height());
    } else {
      item.Control->move(std::max(item.MinLeft, right - now.width()), now.y());
    }
  }
}

bool TRightAnchors::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parent_ && event->type() == QEvent::Resize) {
    Apply(parent_->width());
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace updater
