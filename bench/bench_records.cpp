// Flash records against a local throwaway server (scripts/pg-cluster.sh): the outbox's commit
// of one record, the time a full outbox takes to drain through one sender, and what one server
// takes from several senders at once. Prints figures; asserts nothing.
//
//   bench_records [--commits N] [--drain N] [--senders K] [--each N] [--batch N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Outbox.h"
#include "RecordSender.h"
#include "pg_cluster.h"
#include "records_rig.h"

using namespace updater::records;
using Clock = std::chrono::steady_clock;

// Every setup failure, whether in the cluster helpers or in this bench, prints its reason and ends
// the process with status 1, so later steps never run on a half-made setup.
void test::PgClusterFailure(const std::string& what) {
  std::fprintf(stderr, "bench_records: %s\n", what.c_str());
  std::exit(1);
}

namespace {

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Never returns null, because a failed open exits, so callers dereference the result without
// checking.
std::unique_ptr<TOutbox> Open(const std::string& path) {
  TError error;
  auto outbox = TOutbox::Open(path, error);
  if (!outbox) {
    test::PgClusterFailure("outbox: " + error.Reason);
  }
  return outbox;
}

// Fills an outbox with count records; the commits' time.
Clock::duration Fill(TOutbox& outbox, const std::string& host, int count,
                     std::vector<double>* latencies_ms = nullptr) {
  // The total includes making the records. Each latency covers only Put. Odd i gives "ftdi" and
  // even i gives "ql". The serial 100000 + i keeps records distinct within one host; for example,
  // i = 3 makes an "ftdi" record with serial "100003".
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    const TFlashRecord record =
        test::MakeRecord(host, i % 2 ? "ftdi" : "ql", std::to_string(100000 + i), i);
    const auto before = Clock::now();
    if (TError error = outbox.Put(record)) {
      test::PgClusterFailure("put: " + error.Reason);
    }
    if (latencies_ms != nullptr) {
      latencies_ms->push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - before).count());
    }
  }
  return Clock::now() - start;
}

std::unique_ptr<TRecordSender> StartSender(const std::string& conninfo, TOutbox& outbox,
                                           test::TStatusLog& log, size_t batch) {
  // The sender is given only the outbox's path, not the open TOutbox, and it reports its progress
  // through the log's callback, which the waits below read.
  TSenderOptions options;
  options.Conninfo = conninfo;
  options.OutboxPath = outbox.Path();
  options.Program = "bench_records";
  options.BatchSize = batch;
  TError error;
  auto sender = TRecordSender::Start(options, log.Callback(), error);
  if (!sender) {
    test::PgClusterFailure("sender: " + error.Reason);
  }
  return sender;
}

}  // namespace

int main(int argc, char** argv) {
  int commits = 1000;
  int drain = 10'000;
  int senders = 4;
  int each = 2500;
  // Starts from a default TSenderOptions, so leaving out --batch measures the sender's own batch
  // size.
  size_t batch = TSenderOptions{}.BatchSize;
  // Arguments are read as name-value pairs. Unknown names and a trailing name without a value are
  // ignored, and atoi turns a non-number into 0.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (name == "--commits") {
      commits = value;
    } else if (name == "--drain") {
      drain = value;
    } else if (name == "--senders") {
      senders = value;
    } else if (name == "--each") {
      each = value;
    } else if (name == "--batch") {
      batch = static_cast<size_t>(value);
    }
  }
  test::TPgCluster& cluster = test::TPgCluster::Get();
  test::TTempFolder folder;

  // 1. One record's durable commit into the outbox.
  {
    auto outbox = Open(folder.Path() + "/commit.sqlite3");
    std::vector<double> ms;
    Fill(*outbox, "bench-commit", commits, &ms);
    // Percentiles are read by index after sorting. With 1000 commits, p50 is ms[500] and p99 is
    // ms[990].
    std::sort(ms.begin(), ms.end());
    std::printf("outbox commit of one record (%d): p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                commits, ms[ms.size() / 2], ms[ms.size() * 99 / 100], ms.back());
  }

  // 2. A full outbox drained by one sender.
  {
    // Each section uses a fresh database, so the server's count holds only that section's records.
    const std::string database = cluster.NewDatabase();
    auto outbox = Open(folder.Path() + "/drain.sqlite3");
    const auto filled = Fill(*outbox, "bench-drain", drain);
    std::printf("queued %d records in %.1f s\n", drain, Seconds(filled));
    test::TStatusLog log;
    // The clock starts before the sender does, so the sender's startup counts as drain time. The
    // outbox was filled before, so filling does not.
    const auto start = Clock::now();
    auto sender = StartSender(cluster.Conninfo(database), *outbox, log, batch);
    test::WaitFor([&] { return log.Last().Sent == drain; }, std::chrono::seconds(600));
    const auto took = Clock::now() - start;
    // The sender is stopped after `took` is taken, so its shutdown is left out of the rate.
    sender->Stop(std::chrono::seconds(10));
    std::printf(
        "drained %d records (batches of %zu) in %.2f s: %.0f records/s; on the server: %s\n", drain,
        batch, Seconds(took), drain / Seconds(took),
        cluster.Value(database, "SELECT count(*) FROM flash_records").c_str());
  }

  // 3. Several senders into one server at once.
  {
    const std::string database = cluster.NewDatabase();
    std::vector<std::unique_ptr<TOutbox>> outboxes;
    for (int s = 0; s < senders; ++s) {
      outboxes.push_back(Open(folder.Path() + "/sender" + std::to_string(s) + ".sqlite3"));
      // Each outbox gets its own host name, so the senders' records differ from one another.
      Fill(*outboxes.back(), "bench-line-" + std::to_string(s), each);
    }
    std::vector<test::TStatusLog> logs(static_cast<size_t>(senders));
    std::vector<std::unique_ptr<TRecordSender>> running;
    const auto start = Clock::now();
    for (int s = 0; s < senders; ++s) {
      // The senders are started one after another inside the timed span, so later starts wait
      // behind earlier ones.
      running.push_back(StartSender(cluster.Conninfo(database), *outboxes[s], logs[s], batch));
    }
    test::WaitFor(
        [&] {
          // Timing ends only when every sender's last status shows all `each` records sent, so the
          // slowest sender sets the time.
          return std::all_of(logs.begin(), logs.end(),
                             [&](test::TStatusLog& log) { return log.Last().Sent == each; });
        },
        std::chrono::seconds(600));
    const auto took = Clock::now() - start;
    for (auto& sender : running) {
      sender->Stop(std::chrono::seconds(10));
    }
    // The combined rate is total over the elapsed time. For example, 4 × 2500 = 10000 records in 5
    // s prints 2000 records/s.
    const int total = senders * each;
    std::printf(
        "%d senders, %d records each, into one server: %.2f s, %.0f records/s; on the server: %s\n",
        senders, each, Seconds(took), total / Seconds(took),
        cluster.Value(database, "SELECT count(*) FROM flash_records").c_str());
  }
  return 0;
}
