/*
 * Builds a private station setup in a temporary folder and runs the copied station against virtual
 * trackers served by a TrackerHost in this process. The constructor lays out the folder, copies
 * the station and its library into app, and starts the host on the by-id, ftdi and root
 * subfolders. Start, Run and RunOnTerminal give the child an environment that points the driver
 * libraries, system root, runtime folder and state folder into that folder. WaitEvent and End read
 * stdout as JSON Lines into a caller-held vector of events. ReadCsv parses the report files the
 * station writes.
 */
#include "station_rig.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QJsonDocument>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "TrackerSpec.h"

namespace station_test {

namespace fs = std::filesystem;

namespace {

// STATION_BINARY's folder with a trailing slash; libZIZUZ.so and the d2xx-sim folder are looked
// for there.
std::string BinDir() {
  return fs::path(STATION_BINARY).parent_path().string() + "/";
}

// Text after the last newline stays in pending, so a line split across two reads is parsed only
// once it is whole. For example, pending `{"a":1}` + newline + `{"b"` yields one object and keeps
// `{"b"`. Lines that are not JSON objects are dropped.
void TakeLines(QProcess& process, std::vector<QJsonObject>& seen, std::string& pending) {
  pending += process.readAllStandardOutput().toStdString();
  size_t eol;
  while ((eol = pending.find('\n')) != std::string::npos) {
    const std::string line = pending.substr(0, eol);
    pending.erase(0, eol + 1);
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line));
    if (doc.isObject()) {
      seen.push_back(doc.object());
    }
  }
}

}  // namespace

// A serial of 0 matches any event. Otherwise an event without a serial field reads as 0 and is
// left out.
std::vector<QJsonObject> Events(const std::vector<QJsonObject>& all, const char* kind, int serial) {
  std::vector<QJsonObject> out;
  for (const QJsonObject& event : all) {
    if (event[QStringLiteral("event")].toString() == QLatin1String(kind) &&
        (serial == 0 || event[QStringLiteral("serial")].toInt() == serial)) {
      out.push_back(event);
    }
  }
  return out;
}

StationRig::StationRig(int replug_ms, int resync_ms) {
  std::string pattern = (fs::temp_directory_path() / "station-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place, which is why it gets the string's own buffer.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  dir_ = pattern;
  for (const char* sub : {"app", "by-id", "ftdi", "run", "root"}) {
    fs::create_directories(dir_ + "/" + sub);
  }
  ::chmod((dir_ + "/run").c_str(), 0700);
  // A portable copy: the program and the maker's library in a folder of their own.
  fs::copy_file(STATION_BINARY, dir_ + "/app/veltorium-station");
  // Copied next to the program so the portable copy finds the library in its own folder.
  fs::copy_file(BinDir() + "libZIZUZ.so", dir_ + "/app/libZIZUZ.so");
  updater::sim::HostOptions options;
  // The rig's own system root: the machine's kernel drivers play no part in a test.
  options.dirs = {dir_ + "/by-id", dir_ + "/ftdi", dir_ + "/root"};
  options.replugMs = replug_ms;
  if (resync_ms > 0) {
    options.resyncMs = resync_ms;
  }
  // The host must publish its trackers before any station is started, or the station's first scan
  // would find none.
  host_ = std::make_unique<updater::sim::TrackerHost>(options);
  host_->Start();
}

StationRig::~StationRig() {
  // The host is stopped before its folders are removed beneath it; removal errors are ignored.
  host_.reset();
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

void StationRig::Add(const std::string& tracker) {
  updater::sim::TrackerConfig config;
  std::string error;
  if (!updater::sim::ParseTrackerSpec(tracker, config, error)) {
    throw std::runtime_error("bad tracker \"" + tracker + "\": " + error);
  }
  // Serial and mode are copied out because config is moved into Add. error holds the parse or Add
  // message, and it may be empty when only WaitPlugged fails.
  const std::string serial = config.serial;
  const updater::sim::TrackerMode mode = config.mode;
  if (!host_->Add(std::move(config), &error) || !host_->WaitPlugged(serial, mode)) {
    throw std::runtime_error("tracker " + serial + " not plugged: " + error);
  }
}

std::unique_ptr<QProcess> StationRig::Start(const QStringList& args, int open_files) const {
  auto process = std::make_unique<QProcess>();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("ZIZUZ_DEVICE_DIR"), QString::fromStdString(dir_ + "/by-id"));
  env.insert(QStringLiteral("FTD2XX_SIM_DIR"), QString::fromStdString(dir_ + "/ftdi"));
  env.insert(QStringLiteral("UPDATER_SYSTEM_ROOT"), QString::fromStdString(dir_ + "/root"));
  // With VendorLibrary off, LD_LIBRARY_PATH is removed entirely, so no inherited path can supply a
  // vendor library.
  if (VendorLibrary) {
    env.insert(QStringLiteral("LD_LIBRARY_PATH"), QString::fromStdString(BinDir() + "d2xx-sim"));
  } else {
    env.remove(QStringLiteral("LD_LIBRARY_PATH"));
  }
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(dir_ + "/run"));
  // The records' outbox is the rig's own, never the user's.
  env.insert(QStringLiteral("XDG_STATE_HOME"), QString::fromStdString(dir_ + "/state"));
  process->setProcessEnvironment(env);
  if (open_files > 0) {
    // In the child between fork and exec: a system call only.
    process->setChildProcessModifier([open_files] {
      rlimit limit{};
      ::getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = static_cast<rlim_t>(open_files);
      ::setrlimit(RLIMIT_NOFILE, &limit);
    });
  }
  process->start(QString::fromStdString(dir_ + "/app/veltorium-station"), args);
  // A station that cannot start within 60 s throws rather than returning a dead process.
  if (!process->waitForStarted(60000)) {
    throw std::runtime_error("the station did not start");
  }
  return process;
}

// checked starts at 0, so events already in seen from earlier calls are tested too. Each event is
// tested once per call.
bool StationRig::WaitEvent(QProcess& process, std::vector<QJsonObject>& seen,
                           const std::function<bool(const QJsonObject&)>& pred, int timeout_ms) {
  std::string pending;
  size_t checked = 0;
  QElapsedTimer timer;
  timer.start();
  for (;;) {
    for (; checked < seen.size(); ++checked) {
      if (pred(seen[checked])) {
        return true;
      }
    }
    // On time-out or exit, one last drain catches lines written just before the station ended.
    if (timer.elapsed() > timeout_ms || process.state() == QProcess::NotRunning) {
      TakeLines(process, seen, pending);
      for (; checked < seen.size(); ++checked) {
        if (pred(seen[checked])) {
          return true;
        }
      }
      return false;
    }
    // At most 200 ms per wait, so the time-out and the exit are checked at least that often.
    process.waitForReadyRead(200);
    TakeLines(process, seen, pending);
  }
}

// If the station outlives timeout_ms, it is killed, and code becomes -1 because the exit is not
// normal. out is rebuilt from the events in compact JSON, plus any unterminated tail, so lines
// that were not JSON objects are absent from it.
Finished StationRig::End(QProcess& process, std::vector<QJsonObject> seen, int timeout_ms) {
  Finished result;
  if (!process.waitForFinished(timeout_ms)) {
    process.kill();
    process.waitForFinished(10000);
    result.err = "station did not end; killed\n";
  }
  std::string pending;
  TakeLines(process, seen, pending);
  result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  result.err += process.readAllStandardError().toStdString();
  result.events = std::move(seen);
  for (const QJsonObject& event : result.events) {
    result.out += QJsonDocument(event).toJson(QJsonDocument::Compact).toStdString() + "\n";
  }
  result.out += pending;
  return result;
}

Finished StationRig::Run(const QStringList& args, int timeout_ms, int open_files) const {
  std::unique_ptr<QProcess> process = Start(args, open_files);
  // stdout and stderr are read only after the end, so all output stays in the pipes until then.
  if (!process->waitForFinished(timeout_ms)) {
    process->kill();
    process->waitForFinished(10000);
  }
  Finished result;
  result.code = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
  result.out = process->readAllStandardOutput().toStdString();
  result.err = process->readAllStandardError().toStdString();
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line));
    if (doc.isObject()) {
      result.events.push_back(doc.object());
    }
  }
  return result;
}

Finished StationRig::RunOnTerminal(const QStringList& args, int columns, int rows,
                                   int timeout_ms) const {
  // Everything the child needs is made before the fork: this process has threads, so the child
  // may only make async-signal-safe calls until it has become the station.
  const std::string program = dir_ + "/app/veltorium-station";
  // argv and envp point into arg_text and env_text, which must live until execve.
  std::vector<std::string> arg_text = {program};
  for (const QString& arg : args) {
    arg_text.push_back(arg.toStdString());
  }
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("ZIZUZ_DEVICE_DIR"), QString::fromStdString(dir_ + "/by-id"));
  env.insert(QStringLiteral("FTD2XX_SIM_DIR"), QString::fromStdString(dir_ + "/ftdi"));
  env.insert(QStringLiteral("UPDATER_SYSTEM_ROOT"), QString::fromStdString(dir_ + "/root"));
  if (VendorLibrary) {
    env.insert(QStringLiteral("LD_LIBRARY_PATH"), QString::fromStdString(BinDir() + "d2xx-sim"));
  } else {
    env.remove(QStringLiteral("LD_LIBRARY_PATH"));
  }
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(dir_ + "/run"));
  // The records' outbox is the rig's own, never the user's.
  env.insert(QStringLiteral("XDG_STATE_HOME"), QString::fromStdString(dir_ + "/state"));
  env.insert(QStringLiteral("TERM"), QStringLiteral("xterm"));
  std::vector<std::string> env_text;
  for (const QString& entry : env.toStringList()) {
    env_text.push_back(entry.toStdString());
  }
  std::vector<char*> argv;
  for (std::string& arg : arg_text) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : env_text) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);

  // The terminal size is set at creation, so the station sees it at its first query.
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  int master = -1;
  int slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    throw std::runtime_error("openpty failed");
  }
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  // The master is marked close-on-exec, so the station never holds it. When every slave copy
  // closes, reads on the master fail and the loop ends.
  const pid_t pid = ::fork();
  if (pid < 0) {
    throw std::runtime_error("fork failed");
  }
  // setsid gives the child a session without a terminal, which TIOCSCTTY needs to make the slave
  // its controlling terminal. 127 reports a failed execve.
  if (pid == 0) {
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    if (slave > 2) {
      ::close(slave);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(slave);

  Finished result;
  QElapsedTimer timer;
  timer.start();
  char buffer[4096];
  // A successful read loops at once; the 200 ms poll time-out is the only point where the deadline
  // is checked.
  for (;;) {
    pollfd poll_fd{master, POLLIN, 0};
    const int ready = ::poll(&poll_fd, 1, 200);
    if (ready > 0) {
      const ssize_t got = ::read(master, buffer, sizeof buffer);
      if (got > 0) {
        result.out.append(buffer, static_cast<size_t>(got));
        continue;
      }
      if (got < 0 && errno == EINTR) {
        continue;
      }
      break;  // EIO: the station and everything it started have closed the terminal
    }
    if (timer.elapsed() > timeout_ms) {
      ::kill(pid, SIGKILL);
      result.err = "station did not end; killed\n";
      break;
    }
  }
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A station ended by a signal, including the kill above, gives -1.
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Only CRLF ends a row; a bare LF stays inside the field. A doubled quote inside quotes yields one
// quote. For example, `a,"b""c"` CRLF `d` gives rows [a, b"c] and [d], with complete false. A
// missing or empty file gives no rows, and complete is true.
std::vector<std::vector<std::string>> ReadCsv(const std::string& path, bool* complete) {
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;
  // Starts true so that empty text counts as complete; each character clears it, and only a CRLF
  // sets it again.
  bool ended = true;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    ended = false;
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      row.push_back(field);
      field.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      row.push_back(field);
      field.clear();
      rows.push_back(row);
      row.clear();
      ended = true;
    } else {
      field += c;
    }
  }
  // A last row without a line end is kept, not dropped.
  if (!ended) {
    row.push_back(field);
    rows.push_back(row);
  }
  if (complete != nullptr) {
    *complete = ended;
  }
  return rows;
}

}  // namespace station_test
