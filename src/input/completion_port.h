// The completion port of one socket: a worker thread waits with poll on the
// socket and on an eventfd that carries the stop message. Exactly one
// operation (a receive or a send) is outstanding; it is carried out when the
// socket is ready, on the waiting thread, and completes there. A receive is
// tried before the wait: one the socket serves at once completes without it.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

class CompletionPort {
 public:
  struct Completion {
    bool ok = false;          // the wait (and the operation) succeeded
    bool operation = false;   // an operation completed or failed (the overlapped pointer)
    uint32_t bytes = 0;
    uintptr_t key = 0;        // 0 is the stop message
    int error = 0;            // errno of a failed operation or wait
    bool timedOut = false;    // a timed wait ended with nothing to report
  };

  // Null when no eventfd can be made.
  static CompletionPort* Create();
  ~CompletionPort();
  CompletionPort(const CompletionPort&) = delete;
  CompletionPort& operator=(const CompletionPort&) = delete;

  // The socket whose operations complete here, with its non-zero key.
  void Associate(int socket, uintptr_t key);
  // Post an operation; 0, or an errno when none can be posted.
  int PostReceive(void* buffer, size_t length);
  int PostSend(const void* buffer, size_t length);
  // Posts the stop message: a zero-byte completion with key 0.
  bool PostStop();
  // Waits for the stop message or the outstanding operation, without limit
  // when timeoutMs is negative.
  Completion Wait(int timeoutMs = -1);
  // Lets a wait for a receive first sleep this long when the last datagram
  // came within as long: a busy stream then costs one wake-up per run of
  // datagrams instead of one each. The socket's buffer must hold what comes
  // meanwhile; each overflow of it the socket reports halves the nap. 0 (the
  // default) never naps. Needs the socket associated.
  void SetReceiveNap(int micros);
  int ReceiveNapMicros() const { return napMicros_; }
  // Waits for a non-blocking connect of the socket to finish: 0 when it is
  // connected, its errno when it failed, ECANCELED for the stop message.
  int WaitConnected();

 private:
  static constexpr int kReceivesBetweenPolls = 64;

  explicit CompletionPort(int eventFd) : eventFd_(eventFd) {}
  bool TakeStop();
  // The completion of the operation carried out with result n.
  Completion Finish(ssize_t n);
  // Carries out the posted receive if the socket can serve it now.
  bool TryReceive(Completion* c);
  // The posted receive, without waiting; notes the socket's drop count.
  ssize_t Receive();

  enum class Op { kNone, kReceive, kSend };
  int eventFd_;
  int socket_ = -1;
  uintptr_t key_ = 0;
  Op op_ = Op::kNone;
  void* buffer_ = nullptr;
  size_t length_ = 0;
  int receivesSincePoll_ = 0;  // receives served without a poll since the last one
  int napMicros_ = 0;
  uint32_t socketDrops_ = 0;  // datagrams the socket dropped, as last reported
  std::chrono::steady_clock::time_point lastReceive_;
};
