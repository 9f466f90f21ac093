/*
 * Helpers let tests talk to simulated trackers. Requests are framed with a 14-byte little-endian
 * header and a folded 16-bit sum. A Client opens a tracker's device entry, either as a Unix socket
 * or as a raw terminal, and reads framed replies or unframed text against deadlines. HostTest runs
 * a TrackerHost over a fresh temporary directory and collects the event lines it reports. Tests
 * call AddTracker and then Connect, which waits until the tracker is plugged in the wanted mode
 * before opening its entry path. The filesystem helpers swallow errors and return empty results
 * instead.
 */
#include "SimTestClient.h"

#include <algorithm>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "TrackerSpec.h"

namespace simtest {

namespace fs = std::filesystem;
using namespace std::chrono;

// The bytes are added as little-endian 16-bit words, with an odd last byte standing alone, and the
// carry is folded back in after each add. Example: words 0xFFFF then 0x0002 give 0x10001, which
// folds to 0x0002.
uint16_t Sum16(const Bytes& b) {
  uint32_t s = 0;
  for (size_t i = 0; i < b.size(); i += 2) {
    s += b[i] + (i + 1 < b.size() ? b[i + 1] * 256u : 0u);
    s = (s & 0xFFFF) + (s >> 16);
  }
  return static_cast<uint16_t>(s);
}

// Layout: total length at offsets 0-1, header length 14 at 2-3, code at 4-5, sector at 6-7,
// address at 8-11 and sum at 12-13, followed by data. Only the low 16 bits of the total are kept.
Bytes Request(uint16_t code, uint16_t sector, uint32_t address, const Bytes& data) {
  const size_t total = 14 + data.size();
  Bytes f = {static_cast<uint8_t>(total),
             static_cast<uint8_t>(total >> 8),
             14,
             0,
             static_cast<uint8_t>(code),
             static_cast<uint8_t>(code >> 8),
             static_cast<uint8_t>(sector),
             static_cast<uint8_t>(sector >> 8),
             static_cast<uint8_t>(address),
             static_cast<uint8_t>(address >> 8),
             static_cast<uint8_t>(address >> 16),
             static_cast<uint8_t>(address >> 24),
             0,
             0};
  // resize + copy rather than insert: g++ 12 at -O2 misreads the insert as out of bounds.
  f.resize(14 + data.size());
  std::copy(data.begin(), data.end(), f.begin() + 14);
  // The sum covers the whole frame while the sum field still holds zeros.
  const uint16_t sum = Sum16(f);
  f[12] = static_cast<uint8_t>(sum);
  f[13] = static_cast<uint8_t>(sum >> 8);
  return f;
}

// Builds a 512-byte block in which byte i is fill + i, wrapping modulo 256. For example, fill 0xFE
// gives FE, FF, 00, 01 and so on.
Bytes WriteRequest(uint16_t sector, uint32_t address, uint8_t fill, uint16_t code) {
  Bytes data(512);
  for (size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<uint8_t>(fill + i);
  }
  return Request(code, sector, address, data);
}

Bytes Text(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// Returns 0 when the reply is too short to hold both bytes, so truncated replies read as zero
// fields instead of going out of range.
uint16_t Reply::Field16(size_t at) const {
  return at + 1 < bytes.size() ? static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8)) : 0;
}

uint32_t Reply::address() const {
  return Field16(8) | (static_cast<uint32_t>(Field16(10)) << 16);
}

// Reads the text after the 14-byte header, stopping at the first NUL or at the end of the bytes.
std::string Reply::PayloadText() const {
  std::string text;
  for (size_t i = 14; i < bytes.size() && bytes[i] != 0; ++i) {
    text += static_cast<char>(bytes[i]);
  }
  return text;
}

// A socket entry is connected to. Anything else is opened and set to raw mode, so bytes pass
// without line editing or translation. fd_ is -1 after a failed socket, connect or open, and every
// later call then fails or reads nothing.
Client::Client(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
    // An FTDI-kind tracker: its device is a socket to connect to, as the stand-in D2XX does.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path longer than sun_path is cut short by snprintf.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 &&
        connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      close(fd_);
      fd_ = -1;
    }
    return;
  }
  fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd_ >= 0) {
    termios t{};
    tcgetattr(fd_, &t);
    cfmakeraw(&t);
    tcsetattr(fd_, TCSANOW, &t);
  }
}

Client::~Client() {
  if (fd_ >= 0) {
    close(fd_);
  }
}

// A partial write counts as failure. There is no retry.
bool Client::Send(const Bytes& bytes) {
  return fd_ >= 0 && write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// Writes the bytes in chunks of piece bytes with a 1 ms pause between chunks, so the reader sees
// one frame arrive in fragments. piece must be nonzero, or at never advances.
bool Client::SendSplit(const Bytes& bytes, size_t piece) {
  for (size_t at = 0; at < bytes.size(); at += piece) {
    if (at != 0) {
      std::this_thread::sleep_for(milliseconds(1));
    }
    const size_t n = std::min(piece, bytes.size() - at);
    if (write(fd_, bytes.data() + at, n) != static_cast<ssize_t>(n)) {
      return false;
    }
  }
  return true;
}

// Each poll waits only for the time left before the shared deadline. Each read asks for no more
// than is still missing, so bytes of a following message stay unread. On timeout, hang-up or read
// error, the result is whatever arrived so far, which may be short or empty.
Bytes Client::ReadExactly(size_t count, milliseconds timeout) {
  Bytes out;
  const auto deadline = steady_clock::now() + timeout;
  while (out.size() < count) {
    const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    pollfd p{fd_, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0 || !(p.revents & POLLIN)) {
      break;
    }
    uint8_t buf[1100];
    const ssize_t n = read(fd_, buf, std::min(sizeof buf, count - out.size()));
    if (n <= 0) {
      break;
    }
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

// The rest is read only when the header arrived whole and reports a length above 14 and at most
// 1024. Otherwise the result holds just the bytes read so far.
Reply Client::ReadReply() {
  Reply r;
  r.bytes = ReadExactly(14);
  if (r.bytes.size() == 14 && r.total() > 14 && r.total() <= 1024) {
    Bytes rest = ReadExactly(r.total() - 14u);
    r.bytes.insert(r.bytes.end(), rest.begin(), rest.end());
  }
  return r;
}

// Text has no frame. The code waits the default time for a first byte, then keeps reading one byte
// at a time until the line stays quiet for quiet ms.
Bytes Client::ReadText(milliseconds quiet) {
  Bytes out = ReadExactly(1);
  while (!out.empty()) {
    Bytes more = ReadExactly(1, quiet);
    if (more.empty()) {
      break;
    }
    out.push_back(more[0]);
  }
  return out;
}

// A failed send records a test failure, but the read is still attempted.
Reply Client::Exchange(const Bytes& request) {
  EXPECT_TRUE(Send(request));
  return ReadReply();
}

// Waits up to 3 s. A hang-up or error flag, or a readable descriptor whose read gives 0 or fails,
// means hung up. A timeout, or a byte that arrives, means not hung up, and that byte is consumed.
bool Client::SeesHangUp() {
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, 3000) <= 0) {
    return false;
  }
  if (p.revents & (POLLHUP | POLLERR)) {
    return true;
  }
  uint8_t b;
  return read(fd_, &b, 1) <= 0;
}

// The events hook appends under a mutex because the host calls it from tracker threads. Tests may
// change options_ and rebuild host_ before adding trackers.
void HostTest::SetUp() {
  dir_ = MakeTempDir();
  options_.dirs = {dir_ + "/by-id", dir_ + "/ftdi", dir_ + "/root"};
  options_.replugMs = 100;
  options_.onEvent = [this](const std::string& line) {
    std::lock_guard lock(eventsMutex_);
    events_.push_back(line);
  };
  host_ = std::make_unique<updater::sim::TrackerHost>(options_);
}

// The host is destroyed first so that its threads stop before the directory they publish into is
// removed.
void HostTest::TearDown() {
  host_.reset();
  RemoveTree(dir_);
}

updater::sim::TrackerConfig HostTest::Config(const std::string& tracker_text) {
  updater::sim::TrackerConfig config;
  std::string error;
  EXPECT_TRUE(updater::sim::ParseTrackerSpec(tracker_text, config, error)) << error;
  return config;
}

std::string HostTest::AddTracker(const std::string& tracker_text) {
  updater::sim::TrackerConfig config = Config(tracker_text);
  const std::string serial = config.serial;
  EXPECT_TRUE(host_->Add(std::move(config)));
  host_->Start();
  return serial;
}

std::unique_ptr<Client> HostTest::Connect(const std::string& serial,
                                          updater::sim::TrackerMode mode) {
  EXPECT_TRUE(host_->WaitPlugged(serial, mode));
  auto client = std::make_unique<Client>(host_->Status(serial).entryPath);
  EXPECT_TRUE(client->IsOpen());
  return client;
}

std::vector<std::string> HostTest::Events() {
  std::lock_guard lock(eventsMutex_);
  return events_;
}

// mkdtemp rewrites the XXXXXX in pattern in place, so pattern is the created path on success.
std::string MakeTempDir() {
  std::string pattern = (fs::temp_directory_path() / "tracker-sim-test-XXXXXX").string();
  char* made = mkdtemp(pattern.data());
  EXPECT_NE(made, nullptr);
  return pattern;
}

void RemoveTree(const std::string& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
}

bool IsSymlink(const std::string& path) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(path, ec));
}

std::string LinkTarget(const std::string& path) {
  std::error_code ec;
  return fs::read_symlink(path, ec).string();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace simtest
