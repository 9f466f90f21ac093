#pragma once
// The station's command line: its commands, each from a table row that names the options it
// takes, parsed into the options of a run or a plain usage error.
//
// Threads: main thread (QCommandLineParser).

#include <QStringList>
#include <optional>
#include <string>
#include <variant>

#include "StationRules.h"

namespace updater {

// What the command line asks for: a run, help or the version to print, or a usage error.
struct TStationUsageError {
  std::string Text;
};
struct TStationPrint {
  std::string Text;  // for stdout; the program then ends with 0
};
using TStationCommand = std::variant<TStationOptions, TStationPrint, TStationUsageError>;

TStationCommand ParseStationCommandLine(const QStringList& arguments);

}  // namespace updater
