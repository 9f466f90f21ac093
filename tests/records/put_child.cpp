// A program that puts one record into the outbox named on its command line, prints the record's
// job id once Put() has returned, and then waits to be killed: a window or a station killed
// right after a job's end was shown.

#include <unistd.h>

#include <cstdio>

#include "Outbox.h"
#include "records_rig.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTBOX\n", argv[0]);
    return 2;
  }
  using namespace updater::records;
  TError error;
  auto outbox = TOutbox::Open(argv[1], error);
  const TFlashRecord record = test::MakeRecord("line-killed", "ql", "9401", 1);
  if (!outbox || (error = outbox->Put(record))) {
    std::fprintf(stderr, "%s\n", error.Reason.c_str());
    return 1;
  }
  std::printf("%s\n", record.JobId.c_str());
  std::fflush(stdout);
  for (;;) {
    ::pause();
  }
}
