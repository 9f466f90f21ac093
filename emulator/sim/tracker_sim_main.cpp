// tracker-sim: serves virtual trackers (the maker's and the FTDI-tty kinds on pseudo-terminals,
// the FTDI kind on Unix-domain sockets) until SIGTERM/SIGINT or "quit".
// The main thread reads commands from stdin and waits for signals; the host's threads serve
// the trackers and print events. stdout lines are written whole, under one lock.

#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "TrackerHost.h"
#include "TrackerSpec.h"

using namespace updater::sim;

namespace {

// A self-pipe: the handler writes a byte to [1], and the main loop polls [0], so the signal is
// acted on outside the handler.
int gSignalPipe[2] = {-1, -1};

void OnSignal(int) {
  const char c = 'x';
  // write is async-signal-safe; the result is ignored because a byte already waiting in the pipe
  // wakes the loop just as well.
  [[maybe_unused]] ssize_t n = write(gSignalPipe[1], &c, 1);
}

std::mutex gOutMutex;

void Print(const std::string& line) {
  // The main thread and the host's threads (through onEvent) both print, so the lock keeps each
  // line whole; the flush hands every line at once to a reader on a pipe.
  std::lock_guard lock(gOutMutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void Usage(FILE* to) {
  std::fprintf(to,
               "usage: tracker-sim [--zizuz-dir DIR] [--ftdi-dir DIR] [--system-root DIR]\n"
               "                   [--dump-dir DIR] [--replug-ms N] --tracker SPEC [--tracker "
               "SPEC ...]\n"
               "  --zizuz-dir DIR  where maker's-kind and ftdi-tty trackers appear (default "
               "$ZIZUZ_DEVICE_DIR, else /dev/serial/by-id)\n"
               "  --ftdi-dir DIR   where FTDI-kind trackers appear (default $FTD2XX_SIM_DIR, "
               "else /tmp/ftd2xx-sim)\n"
               "  --system-root DIR  the folder standing for / where ftdi-tty trackers' sysfs\n"
               "                   facts go (default $UPDATER_SYSTEM_ROOT; needed for ftdi-tty)\n"
               "  --dump-dir DIR   where dumps go (default: current directory)\n"
               "  --replug-ms N    a tracker that answered STARTED is back after N ms "
               "(default 500)\n"
               "stdin commands: dump | unplug SERIAL | plug SERIAL | status SERIAL | quit\n"
               "  status prints \"status SERIAL plugged|unplugged boot|firmware latency MS\"\n"
               "%s",
               kTrackerSpecHelp);
}

struct Options {
  HostOptions host;
  std::string dumpDir = ".";
  std::vector<TrackerConfig> trackers;
};

// Exit code 2 on any bad argument, with the reason on stderr.
bool ParseArgs(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Tested before the value check so that --help works on its own; every other option takes the
    // next argument as its value.
    if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      std::exit(0);
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "tracker-sim: %s needs a value\n", arg.c_str());
      return false;
    }
    const std::string value = argv[++i];
    if (arg == "--zizuz-dir") {
      o.host.dirs.zizuzDir = value;
    } else if (arg == "--ftdi-dir") {
      o.host.dirs.ftdiDir = value;
    } else if (arg == "--system-root") {
      o.host.dirs.systemRoot = value;
    } else if (arg == "--dump-dir") {
      o.dumpDir = value;
    } else if (arg == "--replug-ms") {
      char* end = nullptr;
      long ms = std::strtol(value.c_str(), &end, 10);
      // The empty check is needed because strtol on "" leaves end at the start, where *end is
      // already '\0'.
      if (value.empty() || *end != '\0' || ms < 0 || ms > 600000) {
        std::fprintf(stderr, "tracker-sim: bad --replug-ms \"%s\"\n", value.c_str());
        return false;
      }
      o.host.replugMs = static_cast<int>(ms);
    } else if (arg == "--tracker") {
      TrackerConfig c;
      std::string error;
      if (!ParseTrackerSpec(value, c, error)) {
        std::fprintf(stderr, "tracker-sim: %s\n", error.c_str());
        return false;
      }
      o.trackers.push_back(std::move(c));
    } else {
      std::fprintf(stderr, "tracker-sim: unknown option \"%s\"\n", arg.c_str());
      return false;
    }
  }
  // At least one --tracker is required; trackers keep the order in which they were given.
  if (o.trackers.empty()) {
    std::fprintf(stderr, "tracker-sim: no --tracker given\n");
    return false;
  }
  return true;
}

void DumpAll(TrackerHost& host, const std::string& dir) {
  std::string error;
  for (const std::string& serial : host.Serials()) {
    if (host.Dump(serial, dir, &error)) {
      Print("dumped " + serial + " " + dir);
    } else {
      Print("error " + serial + " " + error);
    }
  }
}

// False when the program should end.
bool RunCommand(TrackerHost& host, const std::string& line, const std::string& dumpDir) {
  // The word runs up to the first blank and the serial is everything after it, so "status 12 3"
  // asks for serial "12 3"; a bare "status" has an empty serial and gets the unknown-command
  // reply.
  const size_t space = line.find(' ');
  const std::string word = line.substr(0, space);
  const std::string serial = space == std::string::npos ? "" : line.substr(space + 1);
  if (word == "quit") {
    return false;
  }
  if (word == "dump") {
    DumpAll(host, dumpDir);
  } else if (word == "status" && !serial.empty()) {
    const TrackerStatus s = host.Status(serial);
    if (!s.known) {
      Print("error " + serial + " no such tracker");
    } else {
      Print("status " + serial + (s.plugged ? " plugged " : " unplugged ") + ModeName(s.mode) +
            " latency " + std::to_string(s.latencyMs));
    }
  } else if ((word == "plug" || word == "unplug") && !serial.empty()) {
    // Checking that the serial is known first gives a missing tracker its own message rather than
    // "did not take effect".
    if (!host.Status(serial).known) {
      Print("error " + serial + " no such tracker");
    } else if (!(word == "plug" ? host.Plug(serial) : host.Unplug(serial))) {
      Print("error " + serial + " " + word + " did not take effect");
    }
  } else if (!word.empty()) {
    Print("error - unknown command \"" + line + "\"");
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseArgs(argc, argv, o)) {
    Usage(stderr);
    return 2;
  }
  // Created before the handlers are installed, so a signal never writes to descriptor -1.
  if (pipe(gSignalPipe) != 0) {
    std::perror("tracker-sim: pipe");
    return 1;
  }
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  // Ignored so that a write to a peer that has gone away returns an error instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);

  o.host.onEvent = Print;
  TrackerHost host(o.host);
  for (TrackerConfig& c : o.trackers) {
    std::string error;
    // A rejected tracker ends the program with code 2 before any tracker is started.
    if (!host.Add(std::move(c), &error)) {
      std::fprintf(stderr, "tracker-sim: %s\n", error.c_str());
      return 2;
    }
  }
  host.Start();

  // stdin ending (e.g. </dev/null) does not end the program; only quit or a signal does.
  bool stdinOpen = true;
  std::string pending;
  for (bool running = true; running;) {
    pollfd fds[2] = {{gSignalPipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    // A failed poll, such as one interrupted by the signal that just wrote to the pipe, is
    // retried, and the next poll sees the pipe readable. Once stdin has closed, only the pipe is
    // watched.
    if (poll(fds, stdinOpen ? 2 : 1, -1) < 0) {
      continue;
    }
    // A signal ends the loop even when commands are still waiting.
    if (fds[0].revents != 0) {
      break;
    }
    if (stdinOpen && fds[1].revents != 0) {
      char chunk[512];
      ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
      // End of input or a read error closes stdin for good, while the program keeps running.
      if (n <= 0) {
        stdinOpen = false;
        continue;
      }
      pending.append(chunk, static_cast<size_t>(n));
      // pending may hold several lines or a partial one; a partial line waits for more input, and
      // lines after a quit are not run.
      for (size_t eol; running && (eol = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, eol);
        pending.erase(0, eol + 1);
        // Trailing carriage returns and blanks are trimmed, so "dump\r" from CRLF input still
        // matches.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
          line.pop_back();
        }
        running = RunCommand(host, line, o.dumpDir);
      }
    }
  }
  // On quit and on a signal alike, the host is stopped first and then every tracker is dumped.
  host.Stop();
  DumpAll(host, o.dumpDir);
  return 0;
}
