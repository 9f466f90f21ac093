#pragma once
// Whether the running kernel has its FTDI serial driver (ftdi_sio): loaded now, built in, or
// a module it can load when a chip is plugged in. Read from the system root's /sys/module and
// /lib/modules/<release>; a pure lookup, any thread.

#include "SystemRoot.h"

namespace updater {

enum class TKernelFtdiDriver {
  kMissing,  // none of the below: FTDI chips get no tty from this kernel
  kLoaded,   // /sys/module/ftdi_sio is there
  kBuiltIn,  // listed in the release's modules.builtin
  kModule,   // a module of the release (modules.dep, or the file where the kernel keeps it)
};

TKernelFtdiDriver FindKernelFtdiDriver(const TSystemRoot& root);

inline bool KernelFtdiDriverPresent(TKernelFtdiDriver driver) {
  return driver != TKernelFtdiDriver::kMissing;
}

}  // namespace updater
