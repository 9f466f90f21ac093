/*
 * Emits Changed when the machine's device nodes may have changed, from two sources: a libudev
 * monitor of usb and tty events, read through a QSocketNotifier, and a QFileSystemWatcher on the
 * given directories. The constructor turns each directory into a clean absolute path and runs
 * Rewatch. Rewatch keeps the watcher's set equal to each directory or its nearest existing parent,
 * and reports when a directory appeared or vanished.
 */
#include "HotPlugSource.h"

#include <libudev.h>

#include <QDir>
#include <QFileInfo>

namespace updater {

namespace {

// Climbs parents until one is a directory; at the root, path() returns the path itself and the
// loop ends. Example: "/a/b/c" with only "/a" existing gives "/a".
QString NearestExisting(const QString& path) {
  QString candidate = QDir::cleanPath(QDir(path).absolutePath());
  while (!QFileInfo(candidate).isDir()) {
    const QString parent = QFileInfo(candidate).path();
    if (parent == candidate) {
      break;
    }
    candidate = parent;
  }
  return candidate;
}

}  // namespace

THotPlugSource::THotPlugSource(const QStringList& directories, bool kernel_events, QObject* parent)
    : QObject(parent) {
  for (const QString& dir : directories) {
    directories_ << QDir::cleanPath(QDir(dir).absolutePath());
  }
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this,
          &THotPlugSource::OnDirectoryChanged);
  Rewatch();
  if (kernel_events) {
    OpenKernelEvents();
  }
}

THotPlugSource::~THotPlugSource() {
  // The notifier watches the monitor's descriptor, so it goes before the monitor is released.
  delete notifier_;
  if (monitor_ != nullptr) {
    udev_monitor_unref(monitor_);
  }
  if (udev_ != nullptr) {
    udev_unref(udev_);
  }
}

QStringList THotPlugSource::WatchedPaths() const {
  return watcher_.directories();
}

void THotPlugSource::OpenKernelEvents() {
  udev_ = udev_new();
  if (udev_ == nullptr) {
    return;
  }
  monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
  if (monitor_ == nullptr ||
      udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", nullptr) < 0 ||
      udev_monitor_filter_add_match_subsystem_devtype(monitor_, "tty", nullptr) < 0 ||
      udev_monitor_enable_receiving(monitor_) < 0) {
    // Any failure leaves notifier_ null, so HasKernelEvents is false; whatever was made is still
    // freed by the destructor.
    return;
  }
  const int fd = udev_monitor_get_fd(monitor_);
  if (fd < 0) {
    return;
  }
  notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &THotPlugSource::OnKernelEvent);
}

void THotPlugSource::OnKernelEvent() {
  // Drain what is queued; any event of the two subsystems is a change of device nodes.
  bool any = false;
  while (udev_device* device = udev_monitor_receive_device(monitor_)) {
    udev_device_unref(device);
    any = true;
  }
  if (any) {
    emit Changed();
  }
}

void THotPlugSource::OnDirectoryChanged(const QString& path) {
  const bool appeared_or_vanished = Rewatch();
  // A change inside a parent watched for a missing directory stays silent unless that directory
  // appeared.
  if (appeared_or_vanished || directories_.contains(QDir::cleanPath(path))) {
    emit Changed();
  }
}

bool THotPlugSource::Rewatch() {
  QStringList wanted;
  QStringList present;
  for (const QString& dir : directories_) {
    const QString watch = NearestExisting(dir);
    if (watch == dir) {
      present << dir;
    }
    // Several missing directories may share one parent, which is watched once.
    if (!wanted.contains(watch)) {
      wanted << watch;
    }
  }
  const QStringList watched = watcher_.directories();
  for (const QString& old : watched) {
    if (!wanted.contains(old)) {
      watcher_.removePath(old);
    }
  }
  for (const QString& path : wanted) {
    if (!watched.contains(path)) {
      watcher_.addPath(path);
    }
  }
  const bool changed = present != present_;
  present_ = present;
  return changed;
}

}  // namespace updater
