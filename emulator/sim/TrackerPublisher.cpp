/*
 * Publishes a tracker by creating the file-system entry a driver library looks for, and withdraws
 * it again. DefaultPublishDirs fills the directories from the environment, and EntryPath derives
 * the entry's name from the driver kind, serial and description. Links and description files are
 * first built under a hidden temporary name and then renamed over the final path, so the entry is
 * either absent or complete. Publish writes the supporting facts (the description file or the
 * system tree) before the entry, and takes the tree back when the link cannot be made.
 */
#include "TrackerPublisher.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

#include "SimSystemTree.h"

namespace updater::sim {

namespace fs = std::filesystem;

namespace {

// An unset variable and one set to the empty string both give the fallback.
std::string EnvOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

// Hidden, so that a library listing the directory at that moment never takes it for a device.
// Built by appending: g++ 12 at -O3 takes a prepend to a temporary string for an overlapping
// copy (a false -Wrestrict).
fs::path TempName(const fs::path& target) {
  // The temporary sits in the target's own directory, so the later rename stays on one file system
  // and replaces the target in one step; the pid keeps two processes apart, e.g. "a/x" with pid 42
  // gives "a/.x.tmp42".
  std::string name = ".";
  name += target.filename().string();
  name += ".tmp";
  name += std::to_string(getpid());
  return target.parent_path() / name;
}

bool ReplaceWithLink(const fs::path& link, const std::string& target, std::string& error) {
  const fs::path temp = TempName(link);
  std::error_code ec;
  // Clears a temporary left under the same name, because create_symlink does not overwrite an
  // existing path.
  fs::remove(temp, ec);
  fs::create_symlink(target, temp, ec);
  if (!ec) {
    fs::rename(temp, link, ec);
  }
  if (ec) {
    fs::remove(temp, ec);
    error = "cannot create " + link.string() + ": " + ec.message();
    return false;
  }
  return true;
}

bool ReplaceWithFile(const fs::path& file, const std::string& content, std::string& error) {
  const fs::path temp = TempName(file);
  {
    // The stream is closed when this block ends, before the rename, so the file already holds all
    // its content when it appears.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) {
      error = "cannot write " + temp.string();
      return false;
    }
  }
  std::error_code ec;
  fs::rename(temp, file, ec);
  if (ec) {
    fs::remove(temp, ec);
    error = "cannot create " + file.string() + ": " + ec.message();
    return false;
  }
  return true;
}

}  // namespace

PublishDirs DefaultPublishDirs() {
  return {EnvOr("ZIZUZ_DEVICE_DIR", "/dev/serial/by-id"),
          EnvOr("FTD2XX_SIM_DIR", "/tmp/ftd2xx-sim"), EnvOr("UPDATER_SYSTEM_ROOT", "")};
}

std::string PortDir(const PublishDirs& dirs, DriverKind kind) {
  // FTDI-tty ports are given the system root and every other kind gets ftdiDir, which the maker's
  // pty ignores.
  return kind == DriverKind::FtdiTty ? dirs.systemRoot : dirs.ftdiDir;
}

std::string ByIdPart(const std::string& text) {
  std::string part = text;
  for (char& c : part) {
    // Example: "Ab c/2" becomes "Ab_c_2"; each byte of a multi-byte character becomes its own '_'.
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::string_view("#+-.:=@_").find(c) != std::string_view::npos;
    if (!kept) {
      c = '_';
    }
  }
  return part;
}

std::string EntryPath(const PublishDirs& dirs, const TrackerConfig& config) {
  if (config.driver == DriverKind::Ftdi) {
    return (fs::path(dirs.ftdiDir) / config.serial).string();
  }
  if (config.driver == DriverKind::FtdiTty) {
    // Only the description is filtered through ByIdPart; the serial goes into the name unchanged.
    return (fs::path(dirs.zizuzDir) /
            ("usb-FTDI_" + ByIdPart(config.description) + "_" + config.serial + "-if00-port0"))
        .string();
  }
  return (fs::path(dirs.zizuzDir) / ("usb-Veltorium_Tracker_" + config.serial + "-if00")).string();
}

bool Publish(const PublishDirs& dirs, const TrackerConfig& config, const std::string& devicePath,
             std::string& error) {
  const fs::path link = EntryPath(dirs, config);
  std::error_code ec;
  fs::create_directories(link.parent_path(), ec);
  if (ec) {
    error = "cannot create " + link.parent_path().string() + ": " + ec.message();
    return false;
  }
  if (config.driver == DriverKind::Ftdi) {
    // The description must be readable before the socket makes the device visible.
    fs::path desc = link;
    desc += ".desc";
    if (!ReplaceWithFile(desc, config.description, error)) {
      return false;
    }
    // The bound socket file is moved rather than linked, so afterwards devicePath no longer exists
    // under its old name and the entry itself is the socket.
    fs::rename(devicePath, link, ec);
    if (ec) {
      error = "cannot create " + link.string() + ": " + ec.message();
      return false;
    }
    return true;
  }
  if (config.driver == DriverKind::FtdiTty) {
    if (dirs.systemRoot.empty()) {
      error = "an ftdi-tty tracker needs a system root (--system-root or UPDATER_SYSTEM_ROOT)";
      return false;
    }
    // The facts must be there before the link makes the device visible.
    if (!PublishSystemTree(dirs.systemRoot, config, devicePath, error)) {
      return false;
    }
    if (!ReplaceWithLink(link, devicePath, error)) {
      // Takes the tree back so that a failed publish leaves no facts behind without a device.
      WithdrawSystemTree(dirs.systemRoot, config, devicePath);
      return false;
    }
    return true;
  }
  return ReplaceWithLink(link, devicePath, error);
}

void Withdraw(const PublishDirs& dirs, const TrackerConfig& config, const std::string& devicePath) {
  const fs::path link = EntryPath(dirs, config);
  std::error_code ec;
  // Errors are ignored, so an entry that is already gone does not stop the removals that follow.
  fs::remove(link, ec);
  if (config.driver == DriverKind::Ftdi) {
    fs::path desc = link;
    desc += ".desc";
    fs::remove(desc, ec);
  }
  if (config.driver == DriverKind::FtdiTty && !dirs.systemRoot.empty()) {
    WithdrawSystemTree(dirs.systemRoot, config, devicePath);
  }
}

}  // namespace updater::sim
