// The substitute control board's server: one client at a time, one reply
// per command and per swath, faults on request. A new connection replaces
// the current one, even in the middle of a packet; the job goes on.
#include "board.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <utility>

namespace {

// Plays a control board over loopback TCP: it reads 64-byte packets, takes the data that follows a
// swath header, logs what happens and replies. Start opens the socket and the wake pipe and then
// runs Serve on its own thread; Serve polls and hands packets to HandlePacket, which chooses
// HandleSwath or HandleCommand. Other threads set a flag and call Wake, and the server thread acts
// on it. A handler that returns false has Serve close the client, while nextFd_ carries a
// connection accepted in mid-packet back to Serve. lock_ guards the log and the stored swaths.
std::string Hex(const uint8_t* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    // High half first: 0x58 becomes "58".
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xF];
  }
  return out;
}

// Declared apart from its definition because GCC does not take the attribute there; with it the
// compiler checks arguments against the format.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...) {
  // Longer text is cut at 511 characters. Callers append a packet's 128 hex digits outside this
  // buffer.
  char buf[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buf, sizeof(buf), fmt, args);
  va_end(args);
  return buf;
}

// send may take only part of the bytes, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns a vanished client into a false return instead of a SIGPIPE that would end the process.
bool SendAll(int fd, const uint8_t* bytes, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t k = send(fd, bytes + done, n - done, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    done += static_cast<size_t>(k);
  }
  return true;
}

}  // namespace

KvBoard::KvBoard(const BoardOptions& options) : options_(options) {}

// Destroying a std::thread that is still joinable ends the program, so the server is stopped and
// joined first.
KvBoard::~KvBoard() { Stop(); }

bool KvBoard::Listen(std::string* error) {
  // Non-blocking: a connection seen by one poll may have been taken already.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    if (error) *error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  // Lets a parked socket hold the port while the board does not listen.
  setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Once a port has been used it is kept, so listening again after a pause or a restart comes back
  // where clients expect it. Port 0 in the options lets the system choose.
  addr.sin_port = htons(port_.load() != 0 ? port_.load() : options_.port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 4) != 0) {
    // The message is built before close, which could overwrite errno.
    if (error) *error = Format("127.0.0.1:%u: %s", ntohs(addr.sin_port), std::strerror(errno));
    close(fd);
    return false;
  }
  socklen_t len = sizeof(addr);
  // Reads back the port really bound, which matters when 0 was asked for.
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port_.store(ntohs(addr.sin_port));
  listenFd_.store(fd);
  return true;
}

// The port is bound and listening when this returns, so a client may connect at once; the backlog
// holds it until Serve gets to it. Calling it on a running board changes nothing.
bool KvBoard::Start(std::string* error) {
  if (thread_.joinable()) return true;
  if (!Listen(error)) return false;
  if (pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    if (error) *error = std::string("pipe: ") + std::strerror(errno);
    close(listenFd_.exchange(-1));
    return false;
  }
  // Opening with trunc and closing at once empties the file; later writes append.
  if (!options_.logPath.empty()) std::ofstream(options_.logPath, std::ios::trunc);
  if (!options_.swathPath.empty()) std::ofstream(options_.swathPath, std::ios::trunc);
  stopping_.store(false);
  refused_ = 0;
  // Last, because Serve uses the pipe and the flags set above.
  thread_ = std::thread([this] { Serve(); });
  return true;
}

// The pipe does not block. If it is full the write fails harmlessly, since the bytes already in it
// wake the poll.
void KvBoard::Wake() {
  if (wakePipe_[1] >= 0) {
    char c = 1;
    ssize_t ignored = write(wakePipe_[1], &c, 1);
    (void)ignored;
  }
}

void KvBoard::Stop() {
  if (!thread_.joinable()) return;
  // Set before Wake, or the server could drain the byte, see no flag and go back to sleep.
  stopping_.store(true);
  Wake();
  // The sockets and the pipe are closed only after the join, as the thread polls them until then.
  thread_.join();
  CloseClient("board");
  if (nextFd_ >= 0) close(std::exchange(nextFd_, -1));
  int fd = listenFd_.exchange(-1);
  if (fd >= 0) close(fd);
  if (parkFd_ >= 0) close(parkFd_);
  parkFd_ = -1;
  close(wakePipe_[0]);
  close(wakePipe_[1]);
  wakePipe_[0] = wakePipe_[1] = -1;
}

// One lock covers both writes, so the file has the lines in the same order as log_. Opening the
// file for each line puts the line on disk before the next step. The caller must not hold lock_.
void KvBoard::Note(const std::string& line) {
  std::lock_guard<std::mutex> hold(lock_);
  log_.push_back(line);
  if (!options_.logPath.empty()) {
    std::ofstream out(options_.logPath, std::ios::app);
    out << line << '\n';
  }
}

std::vector<std::string> KvBoard::Log() {
  std::lock_guard<std::mutex> hold(lock_);
  return log_;
}

std::vector<std::string> KvBoard::LogLines(const std::string& prefix) {
  std::vector<std::string> out;
  // Works on the copy Log returns, so the server can go on logging. The prefix "swath n=1" also
  // finds "swath n=12"; a space at its end avoids that.
  for (auto& line : Log())
    if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
  return out;
}

std::vector<StoredSwath> KvBoard::Swaths() {
  std::lock_guard<std::mutex> hold(lock_);
  return stored_;
}

// Looks through the whole log, so a line written before the call counts too. With a timeout of 0
// the log is still searched once.
bool KvBoard::WaitForLine(const std::string& prefix, uint32_t timeoutMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (!LogLines(prefix).empty()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Runs on the server thread, or on the caller's when no thread is running. Both directions open
// the new socket before closing the old one, so the port is never free in between.
bool KvBoard::ApplyListening(bool on) {
  if (!on) {
    if (listenFd_.load() < 0) return true;
    // The port stays bound by a socket that does not listen, so connects are
    // refused and no server of a parallel test can take the port meanwhile.
    if (parkFd_ < 0) {
      parkFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      int reuse = 1;
      setsockopt(parkFd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
      setsockopt(parkFd_, SOL_SOCKET, SO_REUSEPORT, &reuse, sizeof(reuse));
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(port_.load());
      if (bind(parkFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(parkFd_);
        parkFd_ = -1;
        // The listening socket is still open here, so a failed change leaves the board as it was.
        return false;
      }
    }
    close(listenFd_.exchange(-1));
    return true;
  }
  if (listenFd_.load() >= 0) return true;
  std::string ignored;
  bool ok = Listen(&ignored);
  // The parked socket is let go only after Listen has succeeded; otherwise it goes on holding the
  // port.
  if (ok && parkFd_ >= 0) {
    close(parkFd_);
    parkFd_ = -1;
  }
  return ok;
}

bool KvBoard::SetListening(bool on) {
  if (!thread_.joinable()) return ApplyListening(on);
  // The server thread makes the change between its polls: a socket closed
  // while another thread polls it would go on taking connections until the
  // poll returns.
  listenRequest_.store(on ? 2 : 1);
  Wake();
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // 2 asks for listening and 1 for none; the server answers with 0 for done or -1 for failed.
  // SetListening(false) stores 1 and waits until Serve has put 0 or -1 in its place.
  while (listenRequest_.load() > 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return listenRequest_.load() == 0;
}

// Returns before the connection is closed. Serve does that in its next round and logs "closed"
// with the connection's number, or nothing if there is no client.
void KvBoard::DropConnection() {
  dropRequested_.store(true);
  Wake();
}

void KvBoard::CloseClient(const char* why) {
  // The exchange lets a second call find -1 and do nothing, so a connection is closed and logged
  // once.
  int fd = clientFd_.exchange(-1);
  if (fd < 0) return;
  shutdown(fd, SHUT_RDWR);
  close(fd);
  Note(Format("%s %u", why, connections_.load()));
}

int KvBoard::AcceptPending(int lfd) {
  // On Linux the accepted socket does not inherit the listener's non-blocking mode. SendAll needs
  // that: it would take EAGAIN for a lost client.
  int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return -1;
  if (refused_ < options_.faults.refuse) {
    ++refused_;
    // Lingering for 0 seconds makes close send a reset instead of an orderly end. With refuse = 2
    // the first two connections are met this way and the third is served.
    linger reset{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    close(fd);
    Note(Format("fault refuse connection %u", refused_));
    return -1;
  }
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  return fd;
}

void KvBoard::Install(int fd) {
  // Before the count goes up, so that "replaced" carries the old connection's number and "connect"
  // the new one's.
  CloseClient("replaced");
  clientFd_.store(fd);
  Note(Format("connect %u", connections_.fetch_add(1) + 1));
}

// Fills out with n bytes or tells why it could not; *got then holds how many came. With lost true,
// whatever arrives is thrown away and never counted, so the call lasts until the board is stopped,
// the connection is dropped or another client takes over.
KvBoard::ReadEnd KvBoard::ReadExact(int fd, uint8_t* out, size_t n, size_t* got, bool lost) {
  size_t done = 0;
  bool peerGone = false;  // a lost connection's close is lost too
  if (got) *got = 0;
  while (done < n) {
    pollfd fds[3] = {{wakePipe_[0], POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
    // A client that connects while this one stalls inside a packet replaces it,
    // as a board drops the side that went silent.
    int lfd = listenFd_.load();
    fds[1].fd = lfd;
    // poll skips an entry of -1. A closed connection stays readable for good, so leaving it in
    // would make the loop spin.
    if (!peerGone) fds[2].fd = fd;
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return ReadEnd::kClosed;
    }
    // dropRequested_ is only read here; Serve clears it and closes the client.
    if (stopping_.load() || dropRequested_.load()) return ReadEnd::kStopped;
    if (fds[0].revents != 0) {
      char scratch[16];
      while (read(wakePipe_[0], scratch, sizeof(scratch)) > 0) {
      }
    }
    // What this client sent comes first: a stalled one is dropped with all it
    // sent before it went silent.
    if (!peerGone && fds[2].revents != 0) {
      uint8_t scratch[4096];
      ssize_t k = lost ? recv(fd, scratch, sizeof(scratch), 0) : recv(fd, out + done, n - done, 0);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0 && lost) peerGone = true;
      if (k <= 0 && !lost) return ReadEnd::kClosed;
      if (k > 0 && !lost) done += static_cast<size_t>(k);
      if (got) *got = done;
    }
    // A packet completed in this round is handled first: with done == n the new connection stays
    // in the backlog for Serve.
    if (done < n && lfd >= 0 && (fds[1].revents & POLLIN) != 0) {
      int next = AcceptPending(lfd);
      if (next >= 0) {
        nextFd_ = next;
        return ReadEnd::kReplaced;
      }
    }
  }
  return ReadEnd::kDone;
}

void KvBoard::Reply(int fd, const uint8_t* bytes, uint32_t len, const std::string& what) {
  // Logged before it is sent, so a client that has the reply can already find its line in the log.
  Note("reply " + what);
  SendAll(fd, bytes, len);
}

bool KvBoard::HandleCommand(int fd, const uint8_t* packet) {
  BoardCommand c;
  DecodeBoardCommand(packet, &c);
  uint32_t n = commands_.fetch_add(1) + 1;
  Note(Format("cmd n=%u code=%u mark=0x%02x word4=%u job=0x%04x hex=", n, c.code, c.mark, c.word4,
              c.jobId) + Hex(packet, 64));
  const BoardFaults& f = options_.faults;
  if (f.neverAnswerCode == c.code) {
    Note(Format("fault never-answer cmd %u", n));
    return true;
  }
  if (f.dropCmd == n) {
    Note(Format("fault drop cmd %u", n));
    return true;
  }
  uint8_t status = BOARD_STATUS_OK;
  // failCmd = 3 with failCmdTimes = 2 fails commands 3 and 4: 4 - 3 = 1 is below 2, 5 - 3 = 2 is
  // not. The test n >= failCmd keeps the unsigned difference from wrapping.
  if (f.failCmd != 0 && n >= f.failCmd && n - f.failCmd < f.failCmdTimes) {
    status = f.failCmdStatus;
    Note(Format("fault fail cmd %u status %u", n, status));
  }
  uint8_t reply[BOARD_REPLY_MAX];
  uint32_t len = 0;
  uint16_t printStatus = 0;
  switch (c.code) {
    case NET_CMD_JOB_CREATE:
      // Only a job that is accepted resets the state. lastSeq_ 0 means no swath yet, so the first
      // one is not noted as a gap.
      if (status == BOARD_STATUS_OK) {
        paused_ = cancelled_ = false;
        lastSeq_ = 0;
        printEnded_.store(false);
      }
      len = BuildJobCreateReply(options_.settings, status, reply);
      break;
    case NET_CMD_DEBUG:
      if (c.word4 == NET_DEBUG_STOP && f.noCancelConfirm == 2) {
        Note(Format("fault no-cancel-confirm silent cmd %u", n));
        return true;
      }
      // Mode 1 answers the stop but leaves cancelled_ alone, so the reply does not confirm it;
      // mode 2 above sends no reply at all.
      if (c.word4 == NET_DEBUG_STOP && f.noCancelConfirm == 1) {
        Note(Format("fault no-cancel-confirm answer cmd %u", n));
      } else if (status == BOARD_STATUS_OK) {
        if (c.word4 == NET_DEBUG_PAUSE) paused_ = true;
        if (c.word4 == NET_DEBUG_RESUME) paused_ = false;
        if (c.word4 == NET_DEBUG_STOP) cancelled_ = true;
      }
      // Cancelled outranks paused when both are set.
      printStatus = cancelled_ ? BOARD_PRINT_CANCELLED : paused_ ? BOARD_PRINT_PAUSED : 0;
      len = BuildPrintStatusReply(c.code, status, printStatus, reply);
      break;
    default:
      if (c.code == NET_CMD_PRINT_END && status == BOARD_STATUS_OK) printEnded_.store(true);
      len = BuildStatusReply(c.code, status, reply);
      break;
  }
  Reply(fd, reply, len, Format("code=%u status=%u print=%u len=%u", c.code, status, printStatus, len));
  return true;
}

bool KvBoard::HandleSwath(int fd, const uint8_t* packet) {
  StoredSwath swath;
  DecodeSwathHeader(packet, &swath.header);
  const BoardSwathHeader& h = swath.header;
  uint32_t n = swaths_.fetch_add(1) + 1;
  Note(Format("swath n=%u seq=%u len=%u dir=%u mode=0x%02x step=%u pstart=%u pend=%u next=%u "
              "mark=0x%02x hex=",
              n, h.seq, h.len, h.dir, h.mode, h.step, h.pstart, h.pend, h.nextHeadPos, h.mark) +
       Hex(packet, 64));
  // Checked before the buffer is sized from a length the client sent. The data is left unread, so
  // the next packet's start is lost and the connection has to be closed.
  if (h.len > BOARD_MAX_SWATH_BYTES) {
    Note(Format("fault oversize swath %u", n));
    return false;
  }
  swath.data.resize(h.len);
  const BoardFaults& f = options_.faults;
  // A stall takes half the data and then nothing more: the rest, and the
  // connection's close, are lost on the way.
  const bool stall = f.stallSwath == n;
  const uint32_t want = stall ? h.len / 2 : h.len;
  size_t got = 0;
  ReadEnd end = want == 0 ? ReadEnd::kDone : ReadExact(fd, swath.data.data(), want, &got);
  if (end == ReadEnd::kDone && stall) {
    Note(Format("fault stall swath %u after %u of %u", n, want, h.len));
    // Asks for one byte that never counts, which holds the connection silent until another client
    // replaces it or the board stops it.
    end = ReadExact(fd, nullptr, 1, nullptr, true);
  }
  if (end == ReadEnd::kReplaced)
    Note(Format("dropped %u partial swath n=%u seq=%u data=%zu/%u", connections_.load(), n,
                h.seq, got, h.len));
  // After kReplaced, true leaves the closing to Install, which logs "replaced"; false would log
  // "closed" instead.
  if (end != ReadEnd::kDone) return end == ReadEnd::kReplaced;
  Note(Format("data len=%u", h.len));

  // This fault and the drop below leave before lastSeq_ changes, so the resent swath counts as new
  // and is stored.
  if (f.closeUnanswered == n) {
    Note(Format("fault close-unanswered swath %u", n));
    return false;
  }
  // Resends follow at once, so the headers after the nth are that swath again.
  if (f.dropSwath != 0 && n >= f.dropSwath && n - f.dropSwath < f.dropSwathTimes) {
    Note(Format("fault drop swath %u", n));
    return true;
  }
  uint8_t status = BOARD_STATUS_OK;
  uint16_t state = BOARD_SWATH_OK;
  if (f.failSwath != 0 && n >= f.failSwath && n - f.failSwath < f.failSwathTimes)
    status = f.failSwathStatus;
  // Set after failSwath's status, so cancel wins over it, and width over both.
  if (f.cancelAt == n) status = BOARD_STATUS_CANCEL;
  if (f.widthAt == n) status = BOARD_STATUS_WIDTH;
  if (f.seqErrorAt == n) state = BOARD_SWATH_SN_ERROR;
  // The swath itself is still accepted; only the print status in this reply and later ones says
  // cancelled.
  if (f.panelCancelAt == n) cancelled_ = true;
  if (status != BOARD_STATUS_OK || state != BOARD_SWATH_OK || f.panelCancelAt == n)
    Note(Format("fault swath %u status %u state %u", n, status, state));
  // A failed swath is neither stored nor remembered in lastSeq_, so its resend is taken as new.
  if (status == BOARD_STATUS_OK && state == BOARD_SWATH_OK) {
    if (h.seq == lastSeq_) {
      state = BOARD_SWATH_SN_REPEAT;  // printed already; a resend is not printed twice
    } else {
      // A gap is noted but the swath is accepted: after 4, a 6 logs "expected 5 got 6" and
      // lastSeq_ becomes 6.
      if (lastSeq_ != 0 && h.seq != lastSeq_ + 1)
        Note(Format("seq-gap expected %u got %u", lastSeq_ + 1, h.seq));
      lastSeq_ = h.seq;
      // Must come before the move into stored_ below, which empties swath.
      if (!options_.swathPath.empty()) AppendSwathStore(options_.swathPath, swath);
      if (options_.keepSwaths && !swathsLetGo_.load()) {
        bool letGo = false;
        {
          std::lock_guard<std::mutex> hold(lock_);
          if (storedBytes_ + swath.data.size() > options_.keepSwathBytes) {
            // Swapping with an empty vector frees the memory, which clear would keep. All swaths
            // go, not only the newest, and swathsLetGo_ stops further keeping.
            std::vector<StoredSwath>().swap(stored_);
            storedBytes_ = 0;
            swathsLetGo_.store(true);
            letGo = true;
          } else {
            storedBytes_ += swath.data.size();
            stored_.push_back(std::move(swath));
          }
        }
        // Noted only here because Note takes lock_, which the block above holds.
        if (letGo)
          Note(Format("preview swaths over %llu bytes let go at swath %u",
                      static_cast<unsigned long long>(options_.keepSwathBytes), n));
      }
    }
  }
  uint16_t printStatus = cancelled_ ? BOARD_PRINT_CANCELLED : 0;
  uint8_t reply[BOARD_REPLY_MAX];
  uint32_t len = BuildSwathReply(status, printStatus, state, reply);
  Reply(fd, reply, len, Format("code=9 status=%u print=%u state=%u len=%u", status, printStatus,
                               state, len));
  // Comes after the reply, so the client has its answer before the connection ends.
  if (f.closeAfter == n) {
    Note(Format("fault close-after swath %u", n));
    return false;
  }
  return true;
}

bool KvBoard::HandlePacket(int fd) {
  uint8_t packet[64];
  size_t got = 0;
  ReadEnd end = ReadExact(fd, packet, sizeof(packet), &got);
  if (end == ReadEnd::kReplaced && got != 0)
    Note(Format("dropped %u partial packet %zu/64", connections_.load(), got));
  // Closes the socket here to log "peer-closed"; with clientFd_ at -1, a later CloseClient adds no
  // second line.
  if (end == ReadEnd::kClosed) {
    int gone = clientFd_.exchange(-1);
    if (gone >= 0) close(gone);
    Note(Format("peer-closed %u", connections_.load()));
  }
  // The other ends need nothing more here: Serve acts on the flags or installs nextFd_.
  if (end != ReadEnd::kDone) return true;
  return packet[0] == NET_CMD_SWATH_CREATE ? HandleSwath(fd, packet) : HandleCommand(fd, packet);
}

void KvBoard::Serve() {
  while (!stopping_.load()) {
    if (dropRequested_.exchange(false)) CloseClient("closed");
    // Done between polls, on the thread that polls, so the listening socket is never closed under
    // a running poll.
    if (int request = listenRequest_.load(); request > 0)
      listenRequest_.store(ApplyListening(request == 2) ? 0 : -1);
    pollfd fds[3];
    nfds_t count = 0;
    fds[count++] = {wakePipe_[0], POLLIN, 0};
    int lfd = listenFd_.load();
    int cfd = clientFd_.load();
    int lAt = -1, cAt = -1;
    if (lfd >= 0) {
      lAt = static_cast<int>(count);
      fds[count++] = {lfd, POLLIN, 0};
    }
    if (cfd >= 0) {
      cAt = static_cast<int>(count);
      fds[count++] = {cfd, POLLIN, 0};
    }
    // The 200 ms limit has the flags looked at again even when no wake byte arrives.
    if (poll(fds, count, 200) <= 0) continue;
    if (fds[0].revents != 0) {
      char scratch[16];
      while (read(wakePipe_[0], scratch, sizeof(scratch)) > 0) {
      }
      continue;  // re-read the sockets: listening may have changed
    }
    // The current client's packet first, then a new client: one that stalls
    // inside its packet is dropped with what it sent.
    if (cAt >= 0 && fds[cAt].revents != 0 && clientFd_.load() == cfd) {
      if (!HandlePacket(cfd)) CloseClient("closed");
      // ReadExact may have accepted a new client in mid-packet; it takes over once the old packet
      // has been given up.
      if (nextFd_ >= 0) Install(std::exchange(nextFd_, -1));
    }
    if (lAt >= 0 && (fds[lAt].revents & POLLIN) != 0) {
      int fd = AcceptPending(lfd);  // none when the packet's read took it
      if (fd >= 0) Install(fd);
    }
  }
}
