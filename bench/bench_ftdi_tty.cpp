// One request and its reply, again and again, through the FTDI-tty transport against a virtual
// FTDI tracker behind the kernel's driver: first with the chip's latency timer left at its 16 ms
// (the transport's request switched off), then with the 1 ms the transport asks for at open.
// The request is the boot-loader query for the processor (14 bytes out, 18 back); the tracker
// answers at once, so what a request costs is the chip's hold of the reply plus the transport's
// 1 ms settle and the machine's own delays. Prints the time per request (mean, median, 95th
// percentile) and the floor the chip and the settle set for it.
//
// Usage: bench_ftdi_tty [--requests N] [--busy N]
//   (200 requests by default; with --busy N, N processes spin on the processors meanwhile)

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BootFrame.h"
#include "FtdiTtyListing.h"
#include "FtdiTtyPort.h"
#include "TrackerHost.h"
#include "busy_processes.h"

namespace {

using namespace updater;
using Clock = std::chrono::steady_clock;

constexpr size_t kReplySize = kBootHeaderSize + 4;
constexpr uint32_t kReadTimeoutMs = 1000;

struct TFigures {
  double mean_ms = 0;
  double median_ms = 0;
  double p95_ms = 0;
  int chip_ms = 0;  // the timer the tracker's chip held the replies by
  bool ok = false;
};

bool Exchange(TFtdiTtyPort& port, const TBootRequest& request) {
  const auto length = static_cast<uint32_t>(request.size());
  if (port.WritePart(request.data(), length).Count != length) {
    return false;
  }
  size_t got = 0;
  uint8_t buffer[64];
  while (got < kReplySize) {
    const TTtyTransfer read = port.Read(buffer, sizeof buffer, kReadTimeoutMs);
    if (read.Error) {
      return false;
    }
    got += read.Count;
  }
  return true;
}

TFigures Run(sim::TrackerHost& host, const std::string& by_id, const TSystemRoot& root, bool lower,
             int requests) {
  TFigures figures;
  const auto listed = ListFtdiTtyTrackers(by_id, root);
  if (listed.size() != 1) {
    std::fprintf(stderr, "bench_ftdi_tty: %zu trackers listed, 1 expected\n", listed.size());
    return figures;
  }
  TFtdiTtyOptions options;
  options.LowerLatency = lower;
  TFtdiTtyOpen opened = TFtdiTtyPort::Open(listed[0].EntryPath, root, options);
  if (!opened.Port) {
    std::fprintf(stderr, "bench_ftdi_tty: open failed, errno %d\n", opened.Error.Errno);
    return figures;
  }
  TFtdiTtyPort& port = *opened.Port;
  const TBootRequest request = BuildBootRequest(kBootQueryProcessor, kBootNoSector, 0);
  // The first exchanges wake everything up; they are not counted.
  for (int i = 0; i < 5; ++i) {
    if (!Exchange(port, request)) {
      return figures;
    }
  }
  std::vector<double> times;
  for (int i = 0; i < requests; ++i) {
    const Clock::time_point start = Clock::now();
    if (!Exchange(port, request)) {
      std::fprintf(stderr, "bench_ftdi_tty: request %d failed\n", i + 1);
      return figures;
    }
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  double sum = 0;
  for (double t : times) {
    sum += t;
  }
  figures.mean_ms = sum / static_cast<double>(times.size());
  figures.median_ms = times[times.size() / 2];
  figures.p95_ms = times[std::min(times.size() - 1, times.size() * 95 / 100)];
  figures.chip_ms = host.Status(listed[0].SerialText).latencyMs;
  figures.ok = true;
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  int requests = 200;
  int busy = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--requests" || arg == "--busy") && i + 1 < argc) {
      (arg == "--requests" ? requests : busy) = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: bench_ftdi_tty [--requests N] [--busy N]\n");
      return 2;
    }
  }
  if (requests < 1 || busy < 0) {
    std::fprintf(stderr, "bench_ftdi_tty: bad numbers\n");
    return 2;
  }

  std::string pattern = (std::filesystem::temp_directory_path() / "bench-ftdi-tty-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("bench_ftdi_tty: mkdtemp");
    return 1;
  }
  const std::string dir = pattern;
  const TSystemRoot root{dir + "/root", "bench"};
  sim::HostOptions options;
  options.dirs = {dir + "/by-id", dir + "/ftdi", root.Dir};
  bool all_ok = true;
  {
    sim::TrackerHost host(options);
    sim::TrackerConfig config;
    config.serial = "8801";
    config.driver = sim::DriverKind::FtdiTty;
    host.Add(config);
    host.Start();
    if (!host.WaitPlugged(config.serial, sim::TrackerMode::BootLoader)) {
      std::fprintf(stderr, "bench_ftdi_tty: the tracker did not come up\n");
      return 1;
    }
    TBusyProcesses spinners(busy);
    std::printf("%d requests of 14 bytes, replies of %zu bytes%s\n", requests, kReplySize,
                busy > 0 ? (", " + std::to_string(busy) + " processes spinning").c_str() : "");
    std::printf("%-22s %8s %8s %8s %8s %8s\n", "latency timer", "chip ms", "mean", "median", "p95",
                "floor");
    // Left alone first: once lowered, the attribute stays at 1 until the tracker is replugged.
    for (const bool lower : {false, true}) {
      const TFigures f = Run(host, options.dirs.zizuzDir, root, lower, requests);
      all_ok = all_ok && f.ok;
      if (!f.ok) {
        continue;
      }
      // The chip holds the reply for its timer, then the transport settles for 1 ms.
      const double floor = f.chip_ms + 1.0;
      std::printf("%-22s %8d %8.3f %8.3f %8.3f %8.3f   mean/floor %.3f\n",
                  lower ? "asked for 1 ms" : "left alone (16 ms)", f.chip_ms, f.mean_ms,
                  f.median_ms, f.p95_ms, floor, f.mean_ms / floor);
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return all_ok ? 0 : 1;
}
