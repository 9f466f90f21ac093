/*
 * Turns SIGTERM and SIGINT into calls on the Qt event loop. The handler counts each signal and
 * writes one byte into a nonblocking socket pair, whose read end a QSocketNotifier watches. Drain
 * then calls on_signal_ once for each byte it reads.
 */
#include "TerminationSignals.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>

namespace updater {

namespace {

std::atomic<int> g_write_fd{-1};
std::atomic<unsigned> g_received{0};
static_assert(std::atomic<unsigned>::is_always_lock_free,
              "the handler may only touch lock-free atomics");

// Touches only lock-free atomics and write(), and restores errno for the code it interrupted.
extern "C" void OnTerminationSignal(int) {
  const int saved_errno = errno;
  g_received.fetch_add(1);
  const int fd = g_write_fd.load();
  if (fd >= 0) {
    const char byte = 1;
    // When the socket buffer is full, the write fails and that byte is lost, but g_received still
    // counts the signal.
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved_errno;
}

void SetHandler(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // SA_RESTART lets system calls that the signal interrupts resume instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  ::sigaction(signal_number, &action, nullptr);
}

}  // namespace

TTerminationSignals::TTerminationSignals(std::function<void()> on_signal)
    : on_signal_(std::move(on_signal)) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds_) != 0) {
    fds_[0] = fds_[1] = -1;
    return;  // the signals keep their default action: the program ends without its shutdown
  }
  notifier_ = std::make_unique<QSocketNotifier>(fds_[0], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &TTerminationSignals::Drain);
  g_write_fd.store(fds_[1]);
  SetHandler(SIGTERM, OnTerminationSignal);
  SetHandler(SIGINT, OnTerminationSignal);
}

TTerminationSignals::~TTerminationSignals() {
  if (fds_[1] >= 0) {
    // Handlers and the shared descriptor are cleared before the sockets close, so the handler
    // never writes to a closed descriptor.
    SetHandler(SIGTERM, SIG_DFL);
    SetHandler(SIGINT, SIG_DFL);
    g_write_fd.store(-1);
    notifier_.reset();
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
}

unsigned TTerminationSignals::Received() {
  return g_received.load();
}

// Each signal is acted on once: two that came close together are two, not one.
void TTerminationSignals::Drain() {
  char bytes[64];
  ssize_t n = 0;
  // Reads until the nonblocking socket is empty.
  while ((n = ::read(fds_[0], bytes, sizeof bytes)) > 0) {
    for (ssize_t i = 0; i < n && on_signal_; ++i) {
      on_signal_();
    }
  }
}

}  // namespace updater
