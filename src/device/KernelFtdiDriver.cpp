#include "KernelFtdiDriver.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <string_view>

namespace updater {

namespace {

constexpr std::string_view kModuleFile = "ftdi_sio.ko";
constexpr std::string_view kCompressions[] = {".xz", ".zst", ".gz"};
// Where the kernel's build puts the module, for a modules folder without its index.
constexpr std::string_view kModulePlace = "/kernel/drivers/usb/serial/ftdi_sio.ko";

bool Exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Whether a module path of the kernel's lists ("kernel/drivers/.../ftdi_sio.ko.xz") names the
// driver. The kernel treats '-' and '_' in module names alike.
bool NamesDriver(std::string_view path) {
  const size_t slash = path.rfind('/');
  std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  for (std::string_view suffix : kCompressions) {
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(),
                                                    suffix.data(), suffix.size()) == 0) {
      name.resize(name.size() - suffix.size());
      break;
    }
  }
  std::replace(name.begin(), name.end(), '-', '_');
  return name == kModuleFile;
}

// modules.builtin holds one path a line; modules.dep one module a line, "path: deps...".
bool ListNamesDriver(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    if (NamesDriver(std::string_view(line).substr(0, colon))) {
      return true;
    }
  }
  return false;
}

}  // namespace

TKernelFtdiDriver FindKernelFtdiDriver(const TSystemRoot& root) {
  if (Exists(root.Path("/sys/module/ftdi_sio"))) {
    return TKernelFtdiDriver::kLoaded;
  }
  if (root.KernelRelease.empty()) {
    return TKernelFtdiDriver::kMissing;
  }
  const std::string modules = root.Path("/lib/modules/") + root.KernelRelease;
  if (ListNamesDriver(modules + "/modules.builtin")) {
    return TKernelFtdiDriver::kBuiltIn;
  }
  if (ListNamesDriver(modules + "/modules.dep")) {
    return TKernelFtdiDriver::kModule;
  }
  const std::string place = modules + std::string(kModulePlace);
  if (Exists(place)) {
    return TKernelFtdiDriver::kModule;
  }
  for (std::string_view suffix : kCompressions) {
    if (Exists(place + std::string(suffix))) {
      return TKernelFtdiDriver::kModule;
    }
  }
  return TKernelFtdiDriver::kMissing;
}

}  // namespace updater
