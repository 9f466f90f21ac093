/*
 * Checks, shows and opens PostgreSQL connections through libpq. A connection text is first parsed
 * with libpq's own parser. CheckConnection rejects unreadable text and text that carries a
 * password, and ConnectionForDisplay rebuilds the text without its password. Connect starts a
 * non-blocking attempt and drives PQconnectPoll through Wait until it succeeds, fails, is
 * interrupted or passes the deadline from ConnectSeconds. Exec sends one statement, flushes it,
 * and drains every result with the same Wait. Server errors in both paths are sorted into TFault
 * values by their SQLSTATE through Plain and FaultOfState.
 */
#include "Connection.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

namespace updater::records {

namespace {

using std::chrono::steady_clock;

// Lets a unique_ptr release a parsed option array with libpq's own free function.
struct TOptionsFree {
  void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};
using TOptions = std::unique_ptr<PQconninfoOption, TOptionsFree>;

// On a parse failure libpq returns null and an allocated message; the message is copied into
// message and freed here. On success message is left untouched and the options end at an entry
// with a null keyword.
TOptions Parse(const std::string& conninfo, std::string& message) {
  char* error = nullptr;
  TOptions options(PQconninfoParse(conninfo.c_str(), &error));
  if (error != nullptr) {
    message = error;
    PQfreemem(error);
  }
  return options;
}

// The names of every option this libpq knows, taken once from PQconndefaults and kept for the life
// of the process. If libpq cannot give its defaults, the set is empty and every quoted word is
// masked.
const std::set<std::string>& Keywords() {
  static const std::set<std::string> keywords = [] {
    std::set<std::string> names;
    if (PQconninfoOption* defaults = PQconndefaults()) {
      for (PQconninfoOption* o = defaults; o->keyword != nullptr; ++o) {
        names.insert(o->keyword);
      }
      PQconninfoFree(defaults);
    }
    return names;
  }();
  return keywords;
}

// libpq quotes the part of the text it stumbled on, which may be a password typed in the wrong
// place: only its own option names are kept.
std::string WithoutQuotedValues(const std::string& message) {
  // The text is walked one pair of double quotes at a time. Each quoted word that is not a libpq
  // option name becomes "…". For example, missing "=" after "secret" in connection info string
  // comes out as missing "…" after "…" in connection info string. An unmatched opening quote ends
  // the walk, and the rest of the text is copied as it is.
  std::string out;
  size_t i = 0;
  while (i < message.size()) {
    const size_t open = message.find('"', i);
    const size_t close = open == std::string::npos ? open : message.find('"', open + 1);
    if (close == std::string::npos) {
      out += message.substr(i);
      break;
    }
    const std::string quoted = message.substr(open + 1, close - open - 1);
    out += message.substr(i, open - i);
    out += Keywords().count(quoted) ? "\"" + quoted + "\"" : std::string("\"…\"");
    i = close + 1;
  }
  // libpq ends its messages with a newline, which is trimmed along with any trailing spaces.
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) {
    out.pop_back();
  }
  return out;
}

std::string Quoted(const std::string& value) {
  if (!value.empty() && value.find_first_of(" '\\\t\n") == std::string::npos) {
    return value;
  }
  std::string out = "'";
  for (const char c : value) {
    if (c == '\'' || c == '\\') {
      out += '\\';
    }
    out += c;
  }
  return out + "'";
}

// The characters a five-character SQLSTATE is made of: digits and upper-case letters.
bool IsStateChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
}

// A connection's error text, written verbosely, as one line without its SQLSTATE and source
// locations; sqlstate gets the first code found.
std::string Plain(const std::string& message, std::string& sqlstate) {
  // Blank lines and LOCATION: lines are dropped, and the remaining lines are joined with "; ".
  std::string out;
  size_t start = 0;
  while (start < message.size()) {
    size_t end = message.find('\n', start);
    if (end == std::string::npos) {
      end = message.size();
    }
    std::string line = message.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line.rfind("LOCATION:", 0) == 0) {
      continue;
    }
    // "…failed: FATAL:  28P01: password authentication failed…": the code follows the
    // severity (which may be in the server's language) and two spaces.
    for (size_t at = line.find(":  "); at != std::string::npos; at = line.find(":  ", at + 1)) {
      // A match needs five state characters right after the two spaces, then ": ". Erasing those
      // seven characters turns FATAL:  28P01: password authentication failed into FATAL:  password
      // authentication failed. Only the first match in each line is removed, and only the first
      // code in the whole text is kept.
      const size_t code = at + 3;
      if (code + 7 <= line.size() && line.compare(code + 5, 2, ": ") == 0 &&
          std::all_of(line.begin() + static_cast<long>(code),
                      line.begin() + static_cast<long>(code + 5), IsStateChar)) {
        if (sqlstate.empty()) {
          sqlstate = line.substr(code, 5);
        }
        line.erase(code, 7);
        break;
      }
    }
    if (!out.empty()) {
      out += "; ";
    }
    out += line;
  }
  return out;
}

// Reads connect_timeout from the text itself. A positive value is raised to at least 2 seconds, so
// 1 gives 2 and 15 stays 15. A missing, zero, negative or non-numeric value, or unreadable text,
// falls back to kConnectTimeout.
int ConnectSeconds(const std::string& conninfo) {
  std::string ignored;
  const TOptions options = Parse(conninfo, ignored);
  for (PQconninfoOption* o = options.get(); o != nullptr && o->keyword != nullptr; ++o) {
    if (std::strcmp(o->keyword, "connect_timeout") == 0 && o->val != nullptr) {
      const int seconds = std::atoi(o->val);
      if (seconds > 0) {
        return std::max(seconds, 2);
      }
    }
  }
  return static_cast<int>(TServerLink::kConnectTimeout.count());
}

}  // namespace

// The options are non-null past this check, so the loop below can stop at the terminating entry
// without testing for null.
TError CheckConnection(const std::string& conninfo) {
  std::string message;
  const TOptions options = Parse(conninfo, message);
  if (!options) {
    return {TFault::kBadConnection, WithoutQuotedValues(message)};
  }
  for (PQconninfoOption* o = options.get(); o->keyword != nullptr; ++o) {
    // An empty password= is not counted as a password.
    if (std::strcmp(o->keyword, "password") == 0 && o->val != nullptr && o->val[0] != '\0') {
      return {TFault::kPasswordInConnection,
              "the connection text carries a password; put it in a password file (~/.pgpass or "
              "passfile=), a service file or PGPASSWORD instead"};
    }
  }
  return {};
}

std::string ConnectionForDisplay(const std::string& conninfo) {
  std::string message;
  const TOptions options = Parse(conninfo, message);
  std::string shown;
  // Options the text does not set have no value and are skipped, so only what the text gives is
  // shown. Unreadable text leaves options null, and the result is then empty.
  for (PQconninfoOption* o = options.get(); o != nullptr && o->keyword != nullptr; ++o) {
    if (o->val == nullptr || std::strcmp(o->keyword, "password") == 0) {
      continue;
    }
    if (!shown.empty()) {
      shown += ' ';
    }
    shown += std::string(o->keyword) + "=" + Quoted(o->val);
  }
  return shown;
}

// The order matters here: 28P01 must be tested before the wider "28" class, or a wrong password
// would be reported as kRefused. Every code not listed here becomes kServerError.
TFault FaultOfState(const std::string& sqlstate) {
  if (sqlstate == "28P01") {
    return TFault::kBadCredentials;
  }
  if (sqlstate == "42501") {
    return TFault::kNoRights;
  }
  if (sqlstate.rfind("28", 0) == 0 || sqlstate == "3D000") {
    return TFault::kRefused;
  }
  // Connection trouble, a server going down or starting, too many clients: all pass.
  if (sqlstate.rfind("08", 0) == 0 || sqlstate.rfind("57P", 0) == 0 || sqlstate == "53300") {
    return TFault::kUnreachable;
  }
  return TFault::kServerError;
}

std::unique_ptr<TServerLink> TServerLink::Connect(const std::string& conninfo,
                                                  const std::string& program, int interrupt_fd,
                                                  TError& error) {
  error = CheckConnection(conninfo);
  if (error) {
    return nullptr;
  }
  // Options before "dbname" are defaults the text may override. The keep-alive settings let a
  // vanished network end a statement instead of hanging for hours.
  const char* keywords[] = {"fallback_application_name",
                            "keepalives_idle",
                            "keepalives_interval",
                            "keepalives_count",
                            "tcp_user_timeout",
                            "dbname",
                            nullptr};
  const char* values[] = {program.c_str(), "30", "10", "3", "60000", conninfo.c_str(), nullptr};
  // The deadline is fixed before the attempt starts and covers every step of it, across all calls
  // to Wait.
  const auto deadline = steady_clock::now() + std::chrono::seconds(ConnectSeconds(conninfo));
  std::unique_ptr<TServerLink> link(
      new TServerLink(PQconnectStartParams(keywords, values, /*expand_dbname=*/1)));
  // A null connection here means libpq could not allocate one. The link still owns the null
  // pointer, and its destructor runs when it is returned empty.
  if (link->conn_ == nullptr) {
    error = {TFault::kServerError, "out of memory"};
    return nullptr;
  }
  // The server's refusals then carry their SQLSTATE, which says what went wrong in any language.
  PQsetErrorVerbosity(link->conn_, PQERRORS_VERBOSE);
  // libpq's polling protocol starts as if the last poll had asked to write. A connection that is
  // already bad goes straight to the failure handling below.
  PostgresPollingStatusType state =
      PQstatus(link->conn_) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
  while (state != PGRES_POLLING_OK && state != PGRES_POLLING_FAILED) {
    if (!link->Wait(state == PGRES_POLLING_WRITING, interrupt_fd, deadline)) {
      error = {TFault::kUnreachable, steady_clock::now() >= deadline
                                         ? "no answer within the connection's time limit"
                                         : "stopped while connecting"};
      return nullptr;
    }
    state = PQconnectPoll(link->conn_);
  }
  // Verbose messages are needed only to read a refusal's SQLSTATE during connecting. Exec reads
  // its error fields directly, so default verbosity is restored here.
  if (state == PGRES_POLLING_OK) {
    PQsetErrorVerbosity(link->conn_, PQERRORS_DEFAULT);
    // The server's notices would otherwise go to stderr, into the station's output.
    PQsetNoticeProcessor(
        link->conn_, [](void*, const char*) {}, nullptr);
    return link;
  }
  std::string sqlstate;
  const std::string reason = Plain(PQerrorMessage(link->conn_), sqlstate);
  TFault fault = TFault::kUnreachable;
  // Any refusal that carries a SQLSTATE came from the server during the login, so a code
  // FaultOfState does not list becomes kRefused rather than kServerError. Without a code, the
  // failure is taken as kBadCredentials when libpq says a password was needed but not given, and
  // as kUnreachable otherwise.
  if (!sqlstate.empty()) {
    fault = FaultOfState(sqlstate);
    if (fault == TFault::kServerError) {
      fault = TFault::kRefused;
    }
  } else if (PQconnectionNeedsPassword(link->conn_)) {
    fault = TFault::kBadCredentials;
  }
  error = {fault, reason};
  return nullptr;
}

TServerLink::~TServerLink() {
  PQfinish(conn_);
}

bool TServerLink::Wait(bool for_write, int interrupt_fd,
                       std::optional<steady_clock::time_point> deadline) {
  // The loop restarts when poll is interrupted by a signal, and the time left is computed again on
  // each pass. The extra millisecond keeps poll from waking just short of the deadline after the
  // time is rounded down to milliseconds. A timeout then ends on the next pass, when no time is
  // left.
  for (;;) {
    pollfd fds[2] = {{PQsocket(conn_), static_cast<short>(for_write ? POLLOUT : POLLIN), 0},
                     {interrupt_fd, POLLIN, 0}};
    int timeout = -1;
    if (deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - steady_clock::now());
      if (left.count() <= 0) {
        return false;
      }
      timeout = static_cast<int>(left.count()) + 1;
    }
    if (fds[0].fd < 0) {
      return false;
    }
    const int ready = ::poll(fds, interrupt_fd >= 0 ? 2 : 1, timeout);
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    // Any event on the interrupt descriptor, including a hang-up or an error, wins over a ready
    // socket.
    if (ready < 0 || (interrupt_fd >= 0 && fds[1].revents != 0)) {
      return false;
    }
    if (ready > 0) {
      return true;
    }
  }
}

TError TServerLink::Exec(const std::string& sql,
                         const std::vector<std::optional<std::string>>& params, TResult* result,
                         int interrupt_fd) {
  // The result is cleared first, so a failed call never leaves an earlier statement's result
  // behind.
  if (result != nullptr) {
    result->reset();
  }
  if (Broken()) {
    return {TFault::kUnreachable, "the connection is lost"};
  }
  int sent = 0;
  // Without parameters, PQsendQuery is used, which accepts several statements separated by
  // semicolons. With parameters, all values are sent as text and the server infers their types,
  // and a null pointer stands for SQL NULL.
  if (params.empty()) {
    sent = PQsendQuery(conn_, sql.c_str());
  } else {
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& p : params) {
      values.push_back(p ? p->c_str() : nullptr);
    }
    sent = PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                             values.data(), nullptr, nullptr, 0);
  }
  const auto lost = [this](const char* what) {
    broken_ = true;
    std::string sqlstate;
    std::string reason = Plain(PQerrorMessage(conn_), sqlstate);
    return TError{TFault::kUnreachable, reason.empty() ? what : reason};
  };
  if (!sent) {
    return lost("the statement could not be sent");
  }
  // PQflush returns 1 while part of the statement is still unsent. An interrupt at that point
  // leaves the protocol mid-statement, so the link is marked broken and is not used again.
  int flushed = 0;
  while ((flushed = PQflush(conn_)) == 1) {
    if (!Wait(true, interrupt_fd, std::nullopt)) {
      broken_ = true;
      return {TFault::kUnreachable, "stopped while sending"};
    }
  }
  if (flushed < 0) {
    return lost("the statement could not be sent");
  }
  TError error;
  // Every result must be read until PQgetResult returns null before the connection can take
  // another statement. Only the first error is kept, but later results are still read. Each new
  // result replaces the previous one in *result, and results that are not kept are freed when got
  // goes out of scope.
  for (;;) {
    while (PQisBusy(conn_)) {
      if (!Wait(false, interrupt_fd, std::nullopt)) {
        broken_ = true;
        return {TFault::kUnreachable, "stopped while waiting for the server"};
      }
      if (!PQconsumeInput(conn_)) {
        return lost("the connection is lost");
      }
    }
    TResult got(PQgetResult(conn_));
    if (!got) {
      break;
    }
    const ExecStatusType status = PQresultStatus(got.get());
    if ((status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE) && !error) {
      const char* state = PQresultErrorField(got.get(), PG_DIAG_SQLSTATE);
      const char* primary = PQresultErrorField(got.get(), PG_DIAG_MESSAGE_PRIMARY);
      std::string reason = primary != nullptr ? primary : PQresultErrorMessage(got.get());
      while (!reason.empty() && reason.back() == '\n') {
        reason.pop_back();
      }
      error = {state != nullptr ? FaultOfState(state) : TFault::kUnreachable, reason};
    }
    if (result != nullptr) {
      *result = std::move(got);
    }
  }
  // A connection that died while results were being read is reported as lost, even when the server
  // had already refused the statement.
  if (PQstatus(conn_) == CONNECTION_BAD) {
    broken_ = true;
    if (!error || error.Fault != TFault::kUnreachable) {
      return lost("the connection is lost");
    }
  }
  return error;
}

}  // namespace updater::records
