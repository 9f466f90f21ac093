#pragma once
// Where the facts the kernel publishes about devices and drivers are read: the folder that
// stands for "/" when /sys and /lib/modules are looked at, and the running kernel's release.
// On the machine itself the folder is empty and the paths are the real ones; the virtual
// trackers and the tests fill a folder of their own with the same layout (sys/..., and
// lib/modules/<release>/...), so that the lookups they drive are the program's own code.
//
// A plain value; any thread. Reading the environment is done here and nowhere else.

#include <string>
#include <string_view>

namespace updater {

// The environment variable that points the program at a folder standing for "/".
inline constexpr const char* kSystemRootVariable = "UPDATER_SYSTEM_ROOT";

struct TSystemRoot {
  std::string Dir;            // "" for the machine itself; otherwise without a trailing '/'
  std::string KernelRelease;  // as `uname -r` gives it

  // absolute ("/sys/...") as seen under this root.
  std::string Path(std::string_view absolute) const;
};

// The machine itself, with the running kernel's release.
TSystemRoot MachineSystemRoot();
// The folder $UPDATER_SYSTEM_ROOT names, else the machine; the release is always the running
// kernel's.
TSystemRoot SystemRootFromEnvironment();

}  // namespace updater
