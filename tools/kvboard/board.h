// The substitute control board: a TCP server on loopback that answers the
// library's commands and swaths as the board does, logs every packet in
// order, keeps the received swaths for a print preview, and injects faults
// on request. Runs in-process (tests) or inside the kvboard program.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codec.h"

// Faults, each counted from 1 over the board's life (0 = off). Commands are
// the non-swath packets; swaths count every header received, resends too.
struct BoardFaults {
  uint32_t dropCmd = 0;          // the nth command gets no answer
  uint32_t dropSwath = 0;        // the nth swath gets no answer
  uint32_t dropSwathTimes = 1;   // ... nor do the dropSwathTimes - 1 headers after it (its resends)
  uint32_t failCmd = 0;          // the nth command is answered with failCmdStatus
  uint8_t failCmdStatus = BOARD_STATUS_FAIL;
  uint32_t failCmdTimes = 1;     // ... and so are the failCmdTimes - 1 commands after it
  uint32_t failSwath = 0;        // the nth swath is answered with failSwathStatus
  uint8_t failSwathStatus = BOARD_STATUS_FAIL;
  uint32_t failSwathTimes = 1;   // ... and so are the failSwathTimes - 1 headers after it
  int32_t neverAnswerCode = -1;  // commands with this code never get an answer
  uint32_t cancelAt = 0;         // the nth swath: status 8, the board cancelled
  uint32_t widthAt = 0;          // the nth swath: status 6, print width exceeded
  uint32_t seqErrorAt = 0;       // the nth swath: swath-create state 3, sequence error
  uint32_t panelCancelAt = 0;    // the nth swath: print status 1, cancelled at the panel
  uint32_t closeAfter = 0;       // close the connection after answering the nth swath
  uint32_t closeUnanswered = 0;  // close the connection after reading the nth swath
  uint32_t refuse = 0;           // the first n connections are reset at once
  uint32_t stallSwath = 0;       // the nth swath: half its data arrives, then nothing more
                                 // on that connection (its close neither) until a new one
  uint32_t noCancelConfirm = 0;  // cancels never confirmed: 1 answered without print status 1, 2 not answered
};

struct BoardOptions {
  uint16_t port = 4000;          // 0: an ephemeral port (see KvBoard::Port)
  BoardSettings settings;
  BoardFaults faults;
  std::string logPath;           // "" = log in memory only
  std::string swathPath;         // "" = no swath store file
  bool keepSwaths = true;        // keep received swaths in memory (Swaths())
  // Data bytes kept at most: past it the kept swaths are let go (logged),
  // so a job too large to preview cannot take the board's memory.
  uint64_t keepSwathBytes = uint64_t(1) << 30;
};

class KvBoard {
 public:
  explicit KvBoard(const BoardOptions& options);
  ~KvBoard();
  KvBoard(const KvBoard&) = delete;
  KvBoard& operator=(const KvBoard&) = delete;

  // Binds 127.0.0.1:port and starts serving -> false with *error when it cannot.
  bool Start(std::string* error);
  // Stops serving, closes every socket, and joins the server thread.
  void Stop();
  uint16_t Port() const { return port_; }

  // Log lines so far, in order: "connect N", "cmd ...", "swath ...",
  // "data LEN", "reply ...", "fault ...", "closed N", "peer-closed N",
  // "replaced N" and, when connection N stopped inside a packet,
  // "dropped N partial ..." before it.
  std::vector<std::string> Log();
  // Lines of Log() starting with prefix.
  std::vector<std::string> LogLines(const std::string& prefix);
  // Swaths accepted (answered with status 0), once per sequence number, in order.
  std::vector<StoredSwath> Swaths();
  uint32_t Connections() const { return connections_.load(); }
  uint32_t Commands() const { return commands_.load(); }
  uint32_t SwathsReceived() const { return swaths_.load(); }
  // True when the kept swaths passed keepSwathBytes and were let go.
  bool SwathsLetGo() const { return swathsLetGo_.load(); }
  uint64_t KeptSwathLimit() const { return options_.keepSwathBytes; }
  bool PrintEnded() const { return printEnded_.load(); }

  // false: stop listening, so connects are refused; true: listen again on the same port.
  bool SetListening(bool on);
  // Closes the current client connection now (as a board reset would).
  void DropConnection();
  // Polls (real time) until Log() holds a line starting with prefix -> found.
  bool WaitForLine(const std::string& prefix, uint32_t timeoutMs);

 private:
  void Serve();
  bool Listen(std::string* error);
  bool ApplyListening(bool on);
  enum class ReadEnd { kDone, kClosed, kStopped, kReplaced };
  // Reads n bytes (*got = how many came) -> kDone; kClosed when the peer
  // closed, kStopped on Stop or DropConnection, kReplaced when a new client
  // connected first (in nextFd_). lost: what arrives is thrown away, until
  // one of the other ends.
  ReadEnd ReadExact(int fd, uint8_t* out, size_t n, size_t* got, bool lost = false);
  int AcceptPending(int lfd);   // -> the accepted client, -1 none or refused
  void Install(int fd);         // fd replaces the current client
  bool HandlePacket(int fd);
  bool HandleCommand(int fd, const uint8_t* packet);
  bool HandleSwath(int fd, const uint8_t* packet);
  void Reply(int fd, const uint8_t* bytes, uint32_t len, const std::string& what);
  void Note(const std::string& line);
  void CloseClient(const char* why);
  void Wake();

  BoardOptions options_;
  std::atomic<uint16_t> port_{0};
  std::thread thread_;
  std::mutex lock_;                 // log_, stored_
  std::vector<std::string> log_;
  std::vector<StoredSwath> stored_;
  uint64_t storedBytes_ = 0;        // data bytes in stored_
  std::atomic<bool> swathsLetGo_{false};
  std::atomic<int> listenFd_{-1};
  int parkFd_ = -1;                 // holds the port while not listening
  std::atomic<int> listenRequest_{0};  // 1 stop, 2 listen again; 0 done, -1 failed
  std::atomic<int> clientFd_{-1};
  int wakePipe_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> dropRequested_{false};
  std::atomic<uint32_t> connections_{0};
  std::atomic<uint32_t> commands_{0};
  std::atomic<uint32_t> swaths_{0};
  std::atomic<bool> printEnded_{false};
  // Server thread only. The job state outlives a connection, as on the board.
  int nextFd_ = -1;                 // the client that replaces the current one
  uint32_t refused_ = 0;
  bool paused_ = false;
  bool cancelled_ = false;
  uint32_t lastSeq_ = 0;
};
