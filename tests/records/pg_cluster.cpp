/*
 * Runs a helper script that starts, halts, restarts and stops a PostgreSQL cluster for the test
 * process, and reads the settings it prints as KEY=value lines on standard output. The single
 * TPgCluster is a function-local static made on the first Get(). Its constructor starts the
 * cluster and keeps the directory, host, port, password file and data directory, and its
 * destructor stops the cluster at process exit. Connection texts for the test role are built from
 * those fields. Query() and Value() open a fresh libpq connection as the superuser for each
 * statement and report failures through PgClusterFailure().
 */
#include "pg_cluster.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

// The environment handed on to the spawned script.
extern char** environ;

namespace test {

namespace {

// Runs the cluster script and collects what it prints; false unless it exits 0.
bool RunScript(const std::vector<std::string>& args, std::string& output) {
  std::vector<std::string> argv_text = {PG_CLUSTER_SCRIPT};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of the child, and the dup2 action gives it a copy of the
  // write end as stdout without that flag. The parent then closes its own write end, or read()
  // would never see end of file after the script exits.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  output.clear();
  char buffer[4096];
  ssize_t n = 0;
  // Reads until end of file or an error, retrying on EINTR, and is skipped when the spawn failed.
  // Only stdout is collected; the script's stderr goes to the test's own.
  while (spawned == 0 &&
         ((n = ::read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))) {
    if (n > 0) {
      output.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fds[0]);
  if (spawned != 0) {
    return false;
  }
  int status = 0;
  // Reaps the child, retrying when a signal interrupts the wait. A script ended by a signal counts
  // as a failure.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string Field(const std::string& output, const std::string& key) {
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    // rfind at position 0 tests for a prefix. With key PGPORT, the line "PGPORT=5433" gives
    // "5433", and a missing key gives "".
    if (line.rfind(key + "=", 0) == 0) {
      return line.substr(key.size() + 1);
    }
  }
  return {};
}

}  // namespace

TPgCluster& TPgCluster::Get() {
  // Made once per process. A failed start is reported on every Get(), yet the object is still
  // returned.
  static TPgCluster cluster;
  if (!cluster.Started()) {
    PgClusterFailure("no PostgreSQL cluster: " + cluster.start_error_);
  }
  return cluster;
}

TPgCluster::TPgCluster() {
  std::string output;
  // --watch with this process's id lets the script clean up whenever the process ends.
  if (!RunScript({"start", "--watch", std::to_string(::getpid())}, output)) {
    start_error_ = "scripts/pg-cluster.sh start failed: " + output;
    return;
  }
  // Started() looks only at dir_, so it is true exactly when PG_CLUSTER_DIR was printed.
  dir_ = Field(output, "PG_CLUSTER_DIR");
  host_ = Field(output, "PGHOST");
  port_ = Field(output, "PGPORT");
  passfile_ = Field(output, "PG_PASSFILE");
  data_ = Field(output, "PG_DATA");
}

TPgCluster::~TPgCluster() {
  if (Started()) {
    std::string output;
    // The stop's result is ignored.
    RunScript({"stop", dir_}, output);
  }
}

std::string TPgCluster::Conninfo(const std::string& database) const {
  return Conninfo(database, passfile_);
}

std::string TPgCluster::Conninfo(const std::string& database, const std::string& passfile) const {
  return "host=" + host_ + " port=" + port_ + " dbname=" + database +
         " user=recorder passfile=" + passfile;
}

std::string TPgCluster::WrongPassfile() const {
  const std::string path = dir_ + "/wrong.pgpass";
  // A password-file line with wildcards for host and database. The chmod to 0600 is needed because
  // libpq ignores a password file that others can read.
  std::ofstream(path) << "*:" << port_ << ":*:recorder:not-the-password\n";
  ::chmod(path.c_str(), 0600);
  return path;
}

std::string TPgCluster::RoleWithoutRights(const std::string& database, const std::string& role) {
  const std::string password = "pw-" + role;
  // The role gets LOGIN only. The text returned below connects as it through its own password
  // file.
  Query("postgres", "CREATE ROLE " + role + " LOGIN PASSWORD '" + password + "'");
  const std::string path = dir_ + "/" + role + ".pgpass";
  std::ofstream(path) << "*:" << port_ << ":*:" << role << ":" << password << "\n";
  ::chmod(path.c_str(), 0600);
  return "host=" + host_ + " port=" + port_ + " dbname=" + database + " user=" + role +
         " passfile=" + path;
}

std::string TPgCluster::NewDatabase() {
  // The counter gives records_1, records_2 and so on, one per call within the process.
  const std::string name = "records_" + std::to_string(++databases_);
  Query("postgres", "CREATE DATABASE " + name + " OWNER recorder");
  return name;
}

std::vector<std::vector<std::string>> TPgCluster::Query(const std::string& database,
                                                        const std::string& sql) {
  std::vector<std::vector<std::string>> rows;
  const std::string conninfo =
      "host=" + host_ + " port=" + port_ + " dbname=" + database + " user=postgres";
  PGconn* conn = PQconnectdb(conninfo.c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    PgClusterFailure(std::string("superuser connection: ") + PQerrorMessage(conn));
    PQfinish(conn);
    return rows;
  }
  PGresult* result = PQexec(conn, sql.c_str());
  const ExecStatusType status = PQresultStatus(result);
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    PgClusterFailure(sql + ": " + PQresultErrorMessage(result));
  } else {
    for (int r = 0; r < PQntuples(result); ++r) {
      std::vector<std::string> row;
      for (int c = 0; c < PQnfields(result); ++c) {
        // NULL becomes "<null>" so that it differs from an empty string.
        row.push_back(PQgetisnull(result, r, c) ? "<null>" : PQgetvalue(result, r, c));
      }
      rows.push_back(std::move(row));
    }
  }
  PQclear(result);
  PQfinish(conn);
  return rows;
}

std::string TPgCluster::Value(const std::string& database, const std::string& sql) {
  const auto rows = Query(database, sql);
  return rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
}

bool TPgCluster::KillServer() {
  std::ifstream pid_file(data_ + "/postmaster.pid");
  pid_t pid = 0;
  // The first line of postmaster.pid is the postmaster's pid. The result is false when that line
  // is unreadable or the kill fails.
  return static_cast<bool>(pid_file >> pid) && pid > 0 && ::kill(pid, SIGKILL) == 0;
}

bool TPgCluster::HaltServer() {
  std::string output;
  return RunScript({"halt", dir_}, output);
}

bool TPgCluster::StartServer() {
  std::string output;
  return RunScript({"start", dir_}, output);
}

}  // namespace test
