#pragma once
// A throwaway PostgreSQL server for a test process: scripts/pg-cluster.sh makes and starts it
// on first use, and stops and removes it when the process ends, however it ends (the script
// watches this process). Statements as the superuser go over the cluster's socket.
//
// Threads: the main thread of the test or bench.

#include <string>
#include <vector>

namespace test {

// What a failed start or statement does; each program that uses the cluster defines it (the
// tests fail the running test, the bench stops).
void PgClusterFailure(const std::string& what);

class TPgCluster {
 public:
  // The process's cluster, started on first use; a failed start is a PgClusterFailure().
  static TPgCluster& Get();
  ~TPgCluster();

  bool Started() const { return !dir_.empty(); }
  const std::string& StartError() const { return start_error_; }

  // A new empty database owned by the test role, so that each test starts from nothing.
  std::string NewDatabase();
  // The connection text of the test role, with its password file (or another one).
  std::string Conninfo(const std::string& database) const;
  std::string Conninfo(const std::string& database, const std::string& passfile) const;
  // A password file for the test role with a wrong password in it.
  std::string WrongPassfile() const;
  // Makes a login role with its own password file, which may connect to database but has no
  // further rights; returns the connection text.
  std::string RoleWithoutRights(const std::string& database, const std::string& role);

  // Rows of a statement as the superuser, each column as text (NULL as "<null>"); a failed
  // statement is a PgClusterFailure() and gives no rows.
  std::vector<std::vector<std::string>> Query(const std::string& database, const std::string& sql);
  // The first column of the first row, or "" without rows.
  std::string Value(const std::string& database, const std::string& sql);

  // kill -9 of the server's postmaster; the server's other processes end on their own.
  bool KillServer();
  // Stops the server and keeps the cluster.
  bool HaltServer();
  // Starts the server again after KillServer() or HaltServer().
  bool StartServer();

 private:
  TPgCluster();

  std::string dir_;
  std::string host_;
  std::string port_;
  std::string passfile_;
  std::string data_;
  std::string start_error_;
  int databases_ = 0;
};

}  // namespace test
