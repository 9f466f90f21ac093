// The device-change source's directory watch: a device directory that does not exist yet is
// awaited through its parent, and every entry that comes or goes in it is reported.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <functional>

#include "DeviceFolders.h"
#include "HotPlugSource.h"

namespace {

using updater::THotPlugSource;

// Serves the event loop until pred holds; false when it never did.
bool Eventually(const std::function<bool()>& pred) {
  // Polls pred between rounds that drain the Qt event queue for up to 20 ms and then sleep 2 ms,
  // and gives up after 20 seconds. The watch's signals only reach the lambdas below while events
  // are processed here.
  QElapsedTimer timer;
  timer.start();
  while (!pred()) {
    if (timer.elapsed() > 20000) {
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

// The watch always sits on the nearest directory that exists on the way to the target. It moves
// down as serial and then by-id are created, and moves back up when by-id is removed.
TEST(HotPlugSource, AwaitsTheDeviceDirectoryAndReportsEveryEntry) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QString parent = root.path() + "/serial";
  const QString target = parent + "/by-id";
  THotPlugSource source({target}, /*kernel_events=*/false);
  int changes = 0;
  QObject::connect(&source, &THotPlugSource::Changed, [&] { ++changes; });
  // Neither serial nor by-id exists yet, so only the temporary root can be watched.
  EXPECT_EQ(source.WatchedPaths(), QStringList{root.path()});

  ASSERT_TRUE(QDir().mkdir(parent));
  ASSERT_TRUE(Eventually([&] { return source.WatchedPaths() == QStringList{parent}; }));

  ASSERT_TRUE(QDir().mkdir(target));
  // Creating the target itself must count as exactly one change. Creating its parent only moved
  // the watch and raised nothing.
  ASSERT_TRUE(Eventually([&] { return changes == 1; })) << "the directory appeared";
  EXPECT_EQ(source.WatchedPaths(), QStringList{target});

  const QString entry = target + "/usb-Veltorium_Tracker_42-if00";
  ASSERT_EQ(symlink("/dev/null", entry.toLocal8Bit().constData()), 0);
  // A symlink into /dev/null serves as the device entry. The check is ">= 2" and later steps
  // compare against after_plug, because one entry may raise more than one change.
  ASSERT_TRUE(Eventually([&] { return changes >= 2; })) << "a device was plugged";
  const int after_plug = changes;

  ASSERT_TRUE(QFile::remove(entry));
  ASSERT_TRUE(Eventually([&] { return changes > after_plug; })) << "a device was unplugged";
  const int after_unplug = changes;

  ASSERT_TRUE(QDir().rmdir(target));
  ASSERT_TRUE(Eventually([&] { return changes > after_unplug; })) << "the directory vanished";
  // Removing the target raises a change and also sends the watch back up to its parent.
  EXPECT_TRUE(Eventually([&] { return source.WatchedPaths() == QStringList{parent}; }));

  ASSERT_TRUE(QDir().mkdir(target));
  EXPECT_TRUE(Eventually([&] { return source.WatchedPaths() == QStringList{target}; }))
      << "watched again once it is back";
}

// The expected lists give ZIZUZ_DEVICE_DIR first and FTD2XX_SIM_DIR second, each only when set,
// and /dev/serial/by-id when neither is set. Both variables are unset at the end, so later tests
// see the default.
TEST(DeviceFolders, ComeFromTheEnvironment) {
  qputenv("ZIZUZ_DEVICE_DIR", "/tmp/zz-devices");
  qunsetenv("FTD2XX_SIM_DIR");
  EXPECT_EQ(updater::DeviceFolders(), std::vector<std::string>{"/tmp/zz-devices"});
  qputenv("FTD2XX_SIM_DIR", "/tmp/ft-devices");
  EXPECT_EQ(updater::DeviceFolders(),
            (std::vector<std::string>{"/tmp/zz-devices", "/tmp/ft-devices"}));
  qunsetenv("ZIZUZ_DEVICE_DIR");
  qunsetenv("FTD2XX_SIM_DIR");
  EXPECT_EQ(updater::DeviceFolders(), std::vector<std::string>{"/dev/serial/by-id"});
}

}  // namespace
