#pragma once
// What can go wrong with flash records, as values: the local outbox, the connection text, the
// server. The texts are plain reasons for a person (the server's own words where it gave some);
// the callers turn the kind into their own sentences. No text here ever holds a password.
//
// Threads: plain values, copied freely.

#include <string>

namespace updater::records {

enum class TFault {
  kNone,
  // The connection text cannot be parsed, or names an option libpq does not know.
  kBadConnection,
  // The connection text carries a password. Refused before anything connects: passwords belong
  // in a password file, a service file, the environment or a client certificate.
  kPasswordInConnection,
  // No server answered (down, starting up, network gone, too many connections): retried.
  kUnreachable,
  // The server asked for a password and refused the one given, or none was at hand.
  kBadCredentials,
  // The server refused the connection for another reason (no such database or role, its
  // access rules).
  kRefused,
  // Connected, but the role may not create or write the records' tables.
  kNoRights,
  // Any other refusal of a statement by the server (its reason says which).
  kServerError,
  // A record that cannot be stored as it is (a field the server would refuse).
  kBadRecord,
  // The outbox stayed locked by another program for longer than the wait allowed: the record
  // was not stored, and the caller still holds it.
  kOutboxBusy,
  // The outbox cannot be opened, read or written (its folder, the disk, a damaged file).
  kOutboxFailed,
};

struct TError {
  TFault Fault = TFault::kNone;
  std::string Reason;

  explicit operator bool() const { return Fault != TFault::kNone; }
  bool operator==(const TError&) const = default;
};

// A stable lower-case name of the kind, for JSON and tests ("bad_credentials", …).
const char* FaultName(TFault fault);

}  // namespace updater::records
