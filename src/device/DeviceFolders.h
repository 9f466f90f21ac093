#pragma once
// Where trackers' device nodes appear on this machine: the one place the program reads it. On
// a real machine that is /dev/serial/by-id, where the maker's library lists its trackers;
// ZIZUZ_DEVICE_DIR points the library (and the program's watch) elsewhere, and the stand-in
// for the vendor's library, used by the virtual trackers, names its own folder in
// FTD2XX_SIM_DIR.
//
// Threads: any; reads the environment only.

#include <string>
#include <vector>

namespace updater {

// The folders whose changes mean that trackers came or went, the by-id folder first.
std::vector<std::string> DeviceFolders();

}  // namespace updater
