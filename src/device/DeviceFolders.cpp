/*
 * Builds the watch list from the environment: the by-id folder always comes first, and the second
 * folder is added only when its variable is set and non-empty.
 */
#include "DeviceFolders.h"

#include <cstdlib>

namespace updater {

namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

}  // namespace

std::vector<std::string> DeviceFolders() {
  std::vector<std::string> folders;
  const std::string by_id = Environment("ZIZUZ_DEVICE_DIR");
  // An empty value, like an unset one, falls back to the default folder.
  folders.push_back(by_id.empty() ? std::string("/dev/serial/by-id") : by_id);
  const std::string stand_in = Environment("FTD2XX_SIM_DIR");
  if (!stand_in.empty()) {
    folders.push_back(stand_in);
  }
  return folders;
}

}  // namespace updater
