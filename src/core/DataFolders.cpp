/*
 * Decides where settings and logs live: the program folder itself for a portable copy, or a named
 * subfolder of the XDG config and state folders for an installed one. DataFoldersFor joins
 * IsInstalledCopy, the environment-derived user folders and ChooseDataFolders, and MakeFolder then
 * creates a chosen folder and says why when it cannot. An empty string stands for an unknown place
 * throughout, and MakeFolder reports it as NoHome.
 */
#include "DataFolders.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace updater {

namespace {

std::string AbsoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  // Unset and relative values both come out empty, so callers treat them alike.
  return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

std::string HomeFolder() {
  std::string home = AbsoluteEnv("HOME");
  if (!home.empty()) {
    return home;
  }
  // sysconf gives -1 when the system names no limit; a 16384-byte buffer is used then.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A zero result with found still null means no entry for the effective user; home then stays
  // empty.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    home = found->pw_dir;
  }
  return home;
}

std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') {
    folder += '/';
  }
  return folder;
}

}  // namespace

TUserFolders TUserFolders::FromEnvironment() {
  TUserFolders user{AbsoluteEnv("XDG_CONFIG_HOME"), AbsoluteEnv("XDG_STATE_HOME")};
  // The home folder is looked up only when an XDG value is missing, and fills only the missing
  // one.
  if (user.config_home.empty() || user.state_home.empty()) {
    const std::string home = HomeFolder();
    if (!home.empty()) {
      if (user.config_home.empty()) {
        user.config_home = home + "/.config";
      }
      if (user.state_home.empty()) {
        user.state_home = home + "/.local/state";
      }
    }
  }
  return user;
}

bool IsInstalledCopy(const std::string& program_folder) {
  std::error_code ignored;
  if (std::filesystem::exists(program_folder + kInstalledMarkerName, ignored)) {
    return true;
  }
  // AT_EACCESS checks with the effective ids; any nonzero result, a folder not writable or not
  // there, counts as installed.
  return ::faccessat(AT_FDCWD, program_folder.c_str(), W_OK, AT_EACCESS) != 0;
}

TDataFolders ChooseDataFolders(const std::string& program_folder, bool installed,
                               const TUserFolders& user) {
  // A portable copy in "/opt/t/" keeps settings in "/opt/t/" and logs in "/opt/t/Logs/".
  if (!installed) {
    const std::string folder = WithSlash(program_folder);
    return {folder, folder + "Logs/"};
  }
  TDataFolders folders;
  // Each folder stays empty when its user folder is unknown.
  if (!user.config_home.empty()) {
    folders.settings = WithSlash(user.config_home) + kUserFolderName + '/';
  }
  if (!user.state_home.empty()) {
    folders.logs = WithSlash(user.state_home) + kUserFolderName + "/Logs/";
  }
  return folders;
}

TDataFolders DataFoldersFor(const std::string& program_folder) {
  return ChooseDataFolders(program_folder, IsInstalledCopy(program_folder),
                           TUserFolders::FromEnvironment());
}

std::optional<TFolderError> MakeFolder(const std::string& folder) {
  using TKind = TFolderError::TKind;
  if (folder.empty()) {
    return TFolderError{TKind::NoHome, {}};
  }
  std::filesystem::path path(folder);
  if (!path.has_filename()) {
    path = path.parent_path();  // "a/Logs/" names the folder "a/Logs"
  }
  std::error_code error;
  std::filesystem::create_directories(path, error);
  // Success is judged by the result alone, so a folder that already existed counts too.
  if (std::filesystem::is_directory(path, error)) {
    return std::nullopt;
  }
  // Walk up to the first name that exists: a file there is the plainest reason to give.
  for (std::filesystem::path part = path; !part.empty() && part != part.root_path();
       part = part.parent_path()) {
    std::error_code ignored;
    // symlink_status makes a dangling link count as a name that exists.
    const auto status = std::filesystem::symlink_status(part, ignored);
    if (std::filesystem::exists(status)) {
      // status follows links, so a link to a folder counts as a folder.
      if (!std::filesystem::is_directory(std::filesystem::status(part, ignored))) {
        return TFolderError{TKind::NameIsFile, part.string()};
      }
      // The first existing name is a folder, so no file blocks the way.
      break;
    }
  }
  if (error) {
    return TFolderError{TKind::System, error.message()};
  }
  return TFolderError{TKind::NotMade, {}};
}

}  // namespace updater
