/*
 * Turns the station's arguments into one of three results: a usage error, a text to print (help or
 * version), or the options of a run. Every option is registered with the parser for all commands;
 * a table of commands then says how many words each takes and which options belong to it, and an
 * option set for a command it does not belong to is refused. The values are checked after that:
 * the records connection, --again without --watch, empty file names, each serial and the wait.
 */
#include "StationCommandLine.h"

#include <QCommandLineParser>
#include <algorithm>
#include <array>
#include <vector>

namespace updater {

namespace {

// The help text shown by --help; the exit codes listed here are only text and are not checked
// against the station's constants.
constexpr char kDescription[] =
    "Flashes Veltorium trackers without a window, several at once.\n"
    "\n"
    "Commands:\n"
    "  list    one scan, then every tracker found\n"
    "  flash   flash the trackers found (or those named by --serial); with --watch every\n"
    "          tracker plugged in, until SIGINT or SIGTERM\n"
    "  history SERIAL\n"
    "          the unit's flash records on the records server, newest first\n"
    "\n"
    "Records: with --records (or [RECORDS] Database= in ZUDUDerovo.ini) every finished job is\n"
    "kept in the user's outbox and sent to that PostgreSQL server; at the end the station\n"
    "waits up to 10 s for the outbox to drain. No password in the connection: use ~/.pgpass,\n"
    "a service file or PGPASSWORD.\n"
    "\n"
    "Exit codes: 0 every chosen tracker flashed; 1 a job failed; 2 bad usage or a report\n"
    "file that cannot be written (or stays locked by another program); 3 the image cannot be\n"
    "loaded; 4 a named tracker never appeared (or none was found); 5 another program (the\n"
    "updater or a station) holds the trackers; 6 every job ended, but a report row could not\n"
    "be written; 7 history: the records server could not be asked.";

// The longest serial a command line may name; a library's serial field is shorter.
constexpr int kMaxSerialDigits = 20;

// The options every command knows, by name.
struct TOptions {
  // --json is in no command's list, so the check of foreign options never refuses it.
  QCommandLineOption Json{QStringLiteral("json"), QStringLiteral("JSON Lines on stdout")};
  QCommandLineOption Image{QStringLiteral("image"),
                           QStringLiteral("flash: the image file (default: the embedded)"),
                           QStringLiteral("FILE")};
  QCommandLineOption Serial{QStringLiteral("serial"),
                            QStringLiteral("flash: only this tracker (may be repeated)"),
                            QStringLiteral("N")};
  QCommandLineOption Watch{QStringLiteral("watch"),
                           QStringLiteral("flash: every tracker plugged in, until a signal")};
  QCommandLineOption Again{QStringLiteral("again"),
                           QStringLiteral("flash --watch: a re-plugged tracker is flashed again")};
  QCommandLineOption Report{QStringLiteral("report"),
                            QStringLiteral("flash: append one CSV row per job to FILE"),
                            QStringLiteral("FILE")};
  QCommandLineOption Records{
      QStringLiteral("records"),
      QStringLiteral("flash, history: the records server's PostgreSQL connection (string or URI)"),
      QStringLiteral("URI")};
  // With a default of "60", value() returns "60" when --wait is absent, so the range check below
  // always has a text to read.
  QCommandLineOption Wait{
      QStringLiteral("wait"),
      QStringLiteral("flash: seconds to wait for named or re-plugged trackers (default 60)"),
      QStringLiteral("SECONDS"), QStringLiteral("60")};
};

// One command: its name, the words that follow it, and the options that belong to it (besides
// --json, which all take).
struct TCommandRow {
  const char* Name;
  TStationCommandKind Kind;
  int Arguments;
  // Pointers to members of TOptions, so one table names options of the single instance the parser
  // was given.
  std::vector<QCommandLineOption TOptions::*> Takes;
};

const std::array<TCommandRow, 3>& Commands() {
  // Built once on the first call and shared by the name lookup and the check of foreign options.
  static const std::array<TCommandRow, 3> commands = {
      TCommandRow{"list", TStationCommandKind::List, 0, {}},
      TCommandRow{"flash",
                  TStationCommandKind::Flash,
                  0,
                  {&TOptions::Image, &TOptions::Serial, &TOptions::Watch, &TOptions::Again,
                   &TOptions::Report, &TOptions::Wait, &TOptions::Records}},
      TCommandRow{"history", TStationCommandKind::History, 1, {&TOptions::Records}},
  };
  return commands;
}

// One to twenty ASCII digits: "0042" passes, while "", "12a" and a text of 21 digits fail.
bool AllDigits(const QString& text) {
  return !text.isEmpty() && text.size() <= kMaxSerialDigits &&
         std::all_of(text.begin(), text.end(), [](QChar c) { return c >= '0' && c <= '9'; });
}

TStationUsageError Usage(const QString& text) {
  return {text.toStdString()};
}

}  // namespace

TStationCommand ParseStationCommandLine(const QStringList& arguments) {
  TOptions o;
  QCommandLineParser parser;
  parser.setApplicationDescription(QString::fromUtf8(kDescription));
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  parser.addPositionalArgument(QStringLiteral("command"),
                               QStringLiteral("list, flash or history SERIAL"));
  parser.addOptions({o.Json, o.Image, o.Serial, o.Watch, o.Again, o.Report, o.Wait, o.Records});
  // Fails on an unknown option or on an option that lacks its value.
  if (!parser.parse(arguments)) {
    return Usage(parser.errorText());
  }
  // Help and version are checked before the command, so either works with no command at all.
  if (parser.isSet(help)) {
    return TStationPrint{parser.helpText().toStdString()};
  }
  if (parser.isSet(version)) {
    return TStationPrint{"veltorium-station " + std::string(UPDATER_VERSION) + "\n"};
  }

  const QStringList words = parser.positionalArguments();
  const TCommandRow* command = nullptr;
  // Command names are distinct, so at most one row matches; an empty list of words matches none.
  for (const TCommandRow& row : Commands()) {
    if (!words.isEmpty() && words[0] == QLatin1String(row.Name)) {
      command = &row;
    }
  }
  if (command == nullptr) {
    return Usage(QStringLiteral("give one command: list or flash, or history SERIAL"));
  }
  // "history" alone gives 1 word against the 2 it needs and asks for the serial; "list x" gives 2
  // against 1 and is refused as taking no further words.
  if (words.size() != 1 + command->Arguments) {
    return Usage(command->Arguments == 0
                     ? QStringLiteral("%1 takes no further words").arg(words[0])
                     : QStringLiteral("give the tracker's serial: %1 SERIAL").arg(words[0]));
  }
  // An option of another command is refused by the name of the command it belongs to.
  for (const TCommandRow& other : Commands()) {
    // --records belongs to both flash and history. With list it is first found in flash's row, so
    // the message reads "--records belongs to flash"; with history, --image is found under flash
    // and refused the same way.
    for (QCommandLineOption TOptions::*option : other.Takes) {
      const bool taken =
          std::find(command->Takes.begin(), command->Takes.end(), option) != command->Takes.end();
      if (!taken && parser.isSet(o.*option)) {
        return Usage(QStringLiteral("--%1 belongs to %2")
                         .arg((o.*option).names().first(), QLatin1String(other.Name)));
      }
    }
  }

  TStationOptions options;
  options.Command = command->Kind;
  options.List = command->Kind == TStationCommandKind::List;
  if (command->Kind == TStationCommandKind::History) {
    // The serial text exactly as the library lists it: "0042" and "42" are two trackers here.
    options.HistorySerial = words[1].toStdString();
    // An empty argument ("") still counts as a word, so it passes the count check and is refused
    // here.
    if (options.HistorySerial.empty()) {
      return Usage(QStringLiteral("give the tracker's serial: history SERIAL"));
    }
  }
  // RecordsGiven tells an absent --records from one given with an empty value, which is refused.
  options.RecordsGiven = parser.isSet(o.Records);
  options.Records = parser.value(o.Records).toStdString();
  if (options.RecordsGiven && options.Records.empty()) {
    return Usage(QStringLiteral("--records needs a connection string or URI"));
  }
  options.Json = parser.isSet(o.Json);
  options.Watch = parser.isSet(o.Watch);
  options.Again = parser.isSet(o.Again);
  if (options.Again && !options.Watch) {
    return Usage(QStringLiteral("--again needs --watch"));
  }
  options.Image = parser.value(o.Image).toStdString();
  options.Report = parser.value(o.Report).toStdString();
  // isSet separates an option given with an empty value from one not given at all; both leave the
  // string empty.
  if (parser.isSet(o.Image) && options.Image.empty()) {
    return Usage(QStringLiteral("--image needs a file name"));
  }
  if (parser.isSet(o.Report) && options.Report.empty()) {
    return Usage(QStringLiteral("--report needs a file name"));
  }
  // Each --serial is checked on its own; the first bad one ends the parse, and repeats are kept as
  // given.
  for (const QString& text : parser.values(o.Serial)) {
    if (!AllDigits(text)) {
      return Usage(QStringLiteral("bad serial number \"%1\"").arg(text));
    }
    options.Serials.push_back(text.toStdString());
  }
  bool wait_ok = false;
  options.WaitSeconds = parser.value(o.Wait).toInt(&wait_ok);
  // A number outside 1 to 86400, such as "0", "-5" or "86401", or text that is not a number, is
  // refused with the text as given.
  if (!wait_ok || options.WaitSeconds <= 0 || options.WaitSeconds > 86400) {
    return Usage(QStringLiteral("bad --wait \"%1\"").arg(parser.value(o.Wait)));
  }
  return options;
}

}  // namespace updater
