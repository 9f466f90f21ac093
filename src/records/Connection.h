#pragma once
// The connection text a site gives (a PostgreSQL key/value string or URI, as libpq reads it)
// and one connection made from it. libpq finds everything the text leaves out as it always
// does: a service file, ~/.pgpass, the PG* environment, TLS as sslmode asks.
//
// Threads: TServerLink is one connection, used by the one thread that made it. Connect and Exec
// give up as soon as the interrupt descriptor they are handed becomes readable, so the owner of
// that thread can stop it at any moment; the connection is closed then. The functions without
// a link have no state.

#include <libpq-fe.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RecordsError.h"

namespace updater::records {

// kBadConnection when libpq cannot read the text, kPasswordInConnection when it carries a
// password; none otherwise. Its reason never repeats the text's values.
TError CheckConnection(const std::string& conninfo);

// The connection as users may see it: every option given, as key=value, without a password.
// Empty when the text cannot be read.
std::string ConnectionForDisplay(const std::string& conninfo);

// A result that cannot be forgotten.
struct TResultFree {
  void operator()(PGresult* result) const { PQclear(result); }
};
using TResult = std::unique_ptr<PGresult, TResultFree>;

class TServerLink {
 public:
  // How long a connection attempt may take when the text sets no connect_timeout.
  static constexpr std::chrono::seconds kConnectTimeout{10};

  // Checks the text (CheckConnection), then connects. interrupt_fd may be -1 (wait as long as
  // the attempt takes). program names the connection on the server (application_name, unless
  // the text names one). Null with the error otherwise; kUnreachable when interrupted.
  static std::unique_ptr<TServerLink> Connect(const std::string& conninfo,
                                              const std::string& program, int interrupt_fd,
                                              TError& error);
  ~TServerLink();
  TServerLink(const TServerLink&) = delete;
  TServerLink& operator=(const TServerLink&) = delete;

  // Runs one statement (or several without parameters) with text parameters (nullopt: NULL).
  // The last result comes back in result when asked for. A statement the server refused is an
  // error of its kind (kNoRights for missing rights, kServerError with the server's reason);
  // a lost connection or an interrupt is kUnreachable, and Broken() tells so from then on.
  TError Exec(const std::string& sql, const std::vector<std::optional<std::string>>& params,
              TResult* result, int interrupt_fd);
  TError Exec(const std::string& sql, int interrupt_fd) {
    return Exec(sql, {}, nullptr, interrupt_fd);
  }

  bool Broken() const { return broken_ || PQstatus(conn_) != CONNECTION_OK; }
  PGconn* Raw() const { return conn_; }

 private:
  explicit TServerLink(PGconn* conn) : conn_(conn) {}
  // Waits until the socket is ready as asked, or the interrupt. False on the interrupt, a
  // poll error or the deadline.
  bool Wait(bool for_write, int interrupt_fd,
            std::optional<std::chrono::steady_clock::time_point> deadline);

  PGconn* conn_;
  bool broken_ = false;
};

// What a failed statement's SQLSTATE means here.
TFault FaultOfState(const std::string& sqlstate);

}  // namespace updater::records
