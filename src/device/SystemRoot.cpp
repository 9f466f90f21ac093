/*
 * Builds the root that the kernel lookups read under: the machine's own, or a folder named in the
 * environment, trimmed so Path() can simply append absolute paths.
 */
#include "SystemRoot.h"

#include <sys/utsname.h>

#include <cstdlib>

namespace updater {

namespace {

std::string RunningKernelRelease() {
  utsname names{};
  // If uname fails, the release is empty.
  return ::uname(&names) == 0 ? std::string(names.release) : std::string();
}

}  // namespace

std::string TSystemRoot::Path(std::string_view absolute) const {
  std::string path = Dir;
  path += absolute;
  return path;
}

TSystemRoot MachineSystemRoot() {
  return {std::string(), RunningKernelRelease()};
}

TSystemRoot SystemRootFromEnvironment() {
  TSystemRoot root = MachineSystemRoot();
  const char* dir = std::getenv(kSystemRootVariable);
  if (dir != nullptr && *dir != '\0') {
    root.Dir = dir;
    // "/x//" becomes "/x". "///" becomes "/", which is then cleared so that paths do not start
    // with "//".
    while (root.Dir.size() > 1 && root.Dir.back() == '/') {
      root.Dir.pop_back();
    }
    if (root.Dir == "/") {
      root.Dir.clear();
    }
  }
  return root;
}

}  // namespace updater
