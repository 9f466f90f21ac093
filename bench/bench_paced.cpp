// The least that paced requests over pseudo-terminals cost this machine: the reference beside
// which bench_flash's figures for many trackers at once are read.
//
// Each of P pairs runs the same traffic as a write job against a virtual tracker of the maker's
// kind: a 526-byte request in 64-byte parts, at least 1 ms from the end of one write to the
// start of the next, then a 14-byte reply, R times. As in the program, the job's thread writes
// the first part and waits; one pacer thread writes the later parts of every pair as they fall
// due; the tracker's thread sleeps until the last part can have arrived and answers at once.
// What the program adds (framing, checks, progress, the libraries, gathering parts into one
// wake-up, finishing waits on the processor) is left out, so the ratio of a count to one pair here
// is what the kernel and the processors alone make of that many trackers.
//
// Prints, per count: the longest pair's time, the protocol's floor (8 pauses a request), both
// ratios, and the processor time per request of the job and pacer threads and of the trackers'.
//
// Usage: bench_paced [requests per pair] [pairs ...]   (241, the image's requests, and 1 8 32 64)

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kRequestSize = 526;
constexpr size_t kPartSize = 64;
constexpr size_t kParts = (kRequestSize + kPartSize - 1) / kPartSize;
constexpr size_t kReplySize = 14;
constexpr auto kPause = std::chrono::milliseconds(1);

double ThreadCpuUs() {
  timespec at{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &at);
  return static_cast<double>(at.tv_sec) * 1e6 + static_cast<double>(at.tv_nsec) / 1e3;
}

// One request's later parts, on its job's stack while the job waits.
struct TMessage {
  int fd = -1;
  const unsigned char* data = nullptr;
  size_t offset = 0;  // bytes written
  Clock::time_point due;
  std::mutex mutex;
  std::condition_variable done_signal;
  bool done = false;
  bool ok = true;
};

// Writes every waiting message's next part as it falls due, from one thread.
class TPacer {
 public:
  // cpu_us gets the pacer thread's processor time when it ends (by the end of the destructor).
  explicit TPacer(double& cpu_us) : cpu_us_(cpu_us), thread_([this] { Run(); }) {}
  ~TPacer() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  TPacer(const TPacer&) = delete;
  TPacer& operator=(const TPacer&) = delete;

  bool Send(TMessage& message) {
    {
      std::lock_guard lock(mutex_);
      waiting_.push_back(&message);
    }
    wake_.notify_one();
    std::unique_lock lock(message.mutex);
    message.done_signal.wait(lock, [&] { return message.done; });
    return message.ok;
  }

 private:
  void Run() {
    prctl(PR_SET_TIMERSLACK, 1000UL);  // 1 us, as the program's own pacer
    std::vector<TMessage*> due_now;
    std::unique_lock lock(mutex_);
    while (!stop_) {
      if (waiting_.empty()) {
        wake_.wait(lock);
        continue;
      }
      Clock::time_point earliest = Clock::time_point::max();
      for (const TMessage* message : waiting_) {
        earliest = std::min(earliest, message->due);
      }
      if (Clock::now() < earliest) {
        wake_.wait_until(lock, earliest);
        continue;
      }
      const Clock::time_point now = Clock::now();
      due_now.clear();
      std::copy_if(waiting_.begin(), waiting_.end(), std::back_inserter(due_now),
                   [&](const TMessage* message) { return message->due <= now; });
      lock.unlock();
      for (TMessage* message : due_now) {
        const size_t part = std::min(kPartSize, kRequestSize - message->offset);
        if (write(message->fd, message->data + message->offset, part) !=
            static_cast<ssize_t>(part)) {
          message->ok = false;
          message->offset = kRequestSize;
        } else {
          message->offset += part;
          message->due = Clock::now() + kPause;
        }
      }
      lock.lock();
      std::erase_if(waiting_,
                    [](const TMessage* message) { return message->offset == kRequestSize; });
      lock.unlock();
      for (TMessage* message : due_now) {
        if (message->offset == kRequestSize) {
          std::lock_guard done(message->mutex);
          message->done = true;
          message->done_signal.notify_one();
        }
      }
      lock.lock();
    }
    cpu_us_ = ThreadCpuUs();
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<TMessage*> waiting_;
  bool stop_ = false;
  double& cpu_us_;
  std::thread thread_;  // last: starts when the rest is ready
};

struct TPair {
  int master = -1;
  int slave = -1;
  double job_ms = 0;
  double job_cpu_us = 0;
  double tracker_cpu_us = 0;
  std::atomic<bool> ok{true};  // the job's and the tracker's thread
};

bool OpenPair(TPair& pair) {
  pair.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pair.master < 0 || grantpt(pair.master) != 0 || unlockpt(pair.master) != 0) {
    std::perror("posix_openpt");
    return false;
  }
  pair.slave = open(ptsname(pair.master), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (pair.slave < 0) {
    std::perror("open slave");
    return false;
  }
  for (const int fd : {pair.master, pair.slave}) {
    termios raw{};
    tcgetattr(fd, &raw);
    cfmakeraw(&raw);
    tcsetattr(fd, TCSANOW, &raw);
  }
  return true;
}

// The tracker's side: a request in, the reply out.
void Track(TPair& pair, const std::atomic<bool>& stop) {
  std::vector<unsigned char> buffer(4096);
  const std::vector<unsigned char> reply(kReplySize, 0x42);
  size_t have = 0;
  while (!stop) {
    pollfd p{pair.master, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) {
      continue;
    }
    const ssize_t n = read(pair.master, buffer.data(), buffer.size());
    if (n <= 0) {
      continue;
    }
    have += static_cast<size_t>(n);
    if (have >= kRequestSize) {
      have = 0;
      if (write(pair.master, reply.data(), reply.size()) != static_cast<ssize_t>(kReplySize)) {
        pair.ok = false;
      }
      continue;
    }
    // As the virtual tracker does: the rest cannot all be here before its last part's pause.
    const size_t left = (kRequestSize - have + kPartSize - 1) / kPartSize;
    std::this_thread::sleep_for(kPause * static_cast<int>(left - 1));
  }
  pair.tracker_cpu_us = ThreadCpuUs();
}

void Job(TPair& pair, TPacer& pacer, int requests) {
  const std::vector<unsigned char> frame(kRequestSize, 0x11);
  unsigned char reply[kReplySize];
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < requests && pair.ok; ++i) {
    if (write(pair.slave, frame.data(), kPartSize) != static_cast<ssize_t>(kPartSize)) {
      pair.ok = false;
      break;
    }
    TMessage message;
    message.fd = pair.slave;
    message.data = frame.data();
    message.offset = kPartSize;
    message.due = Clock::now() + kPause;
    if (!pacer.Send(message)) {
      pair.ok = false;
      break;
    }
    size_t got = 0;
    while (got < kReplySize) {
      pollfd p{pair.slave, POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) {
        pair.ok = false;
        break;
      }
      const ssize_t n = read(pair.slave, reply + got, kReplySize - got);
      got += n > 0 ? static_cast<size_t>(n) : 0;
    }
  }
  pair.job_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  pair.job_cpu_us = ThreadCpuUs();
}

struct TRunFigures {
  double longest_ms = 0;
  double program_us = 0;   // the jobs' and the pacer's threads
  double trackers_us = 0;  // the trackers' threads
};

bool Run(int requests, int count, TRunFigures& figures) {
  std::vector<TPair> pairs(static_cast<size_t>(count));
  bool ok = true;
  for (TPair& pair : pairs) {
    ok = ok && OpenPair(pair);
  }
  double pacer_us = 0;
  if (ok) {
    std::atomic<bool> stop{false};
    TPacer pacer(pacer_us);
    std::vector<std::thread> trackers;
    for (TPair& pair : pairs) {
      trackers.emplace_back([&pair, &stop] { Track(pair, stop); });
    }
    std::vector<std::thread> jobs;
    for (TPair& pair : pairs) {
      jobs.emplace_back([&pair, &pacer, requests] { Job(pair, pacer, requests); });
    }
    for (std::thread& job : jobs) {
      job.join();
    }
    stop = true;
    for (std::thread& tracker : trackers) {
      tracker.join();
    }
  }
  figures = {};
  figures.program_us = pacer_us;
  for (const TPair& pair : pairs) {
    ok = ok && pair.ok;
    figures.longest_ms = std::max(figures.longest_ms, pair.job_ms);
    figures.program_us += pair.job_cpu_us;
    figures.trackers_us += pair.tracker_cpu_us;
    for (const int fd : {pair.slave, pair.master}) {
      if (fd >= 0) {
        close(fd);
      }
    }
  }
  if (!ok) {
    std::fprintf(stderr, "%d pairs: a request or a reply was lost\n", count);
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::max(1, std::atoi(argv[1])) : 241;
  std::vector<int> counts;
  for (int i = 2; i < argc; ++i) {
    counts.push_back(std::max(1, std::atoi(argv[i])));
  }
  if (counts.empty()) {
    counts = {1, 8, 32, 64};
  }
  const double floor_ms = static_cast<double>(requests) * static_cast<double>(kParts - 1);
  std::printf("%6s %10s %10s %8s %8s %12s %12s\n", "pairs", "longest ms", "floor ms", "/floor",
              "/one", "prog us/req", "sim us/req");
  double one_ms = 0;
  for (const int count : counts) {
    TRunFigures figures;
    if (!Run(requests, count, figures)) {
      return 1;
    }
    if (count == 1) {
      one_ms = figures.longest_ms;
    }
    const double per = 1.0 / (static_cast<double>(requests) * count);
    std::printf("%6d %10.1f %10.1f %8.3f ", count, figures.longest_ms, floor_ms,
                figures.longest_ms / floor_ms);
    if (one_ms > 0) {
      std::printf("%8.3f ", figures.longest_ms / one_ms);
    } else {
      std::printf("%8s ", "-");
    }
    std::printf("%12.1f %12.1f\n", figures.program_us * per, figures.trackers_us * per);
    std::fflush(stdout);
  }
  return 0;
}
