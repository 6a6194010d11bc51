#include "input/completion_port.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <thread>

CompletionPort* CompletionPort::Create() {
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return nullptr;
  return new CompletionPort(fd);
}

CompletionPort::~CompletionPort() { close(eventFd_); }

void CompletionPort::Associate(int socket, uintptr_t key) {
  socket_ = socket;
  key_ = key;
}

int CompletionPort::PostReceive(void* buffer, size_t length) {
  if (socket_ < 0) return EBADF;
  op_ = Op::kReceive;
  buffer_ = buffer;
  length_ = length;
  return 0;
}

int CompletionPort::PostSend(const void* buffer, size_t length) {
  if (socket_ < 0) return EBADF;
  op_ = Op::kSend;
  buffer_ = const_cast<void*>(buffer);
  length_ = length;
  return 0;
}

bool CompletionPort::PostStop() {
  const uint64_t one = 1;
  return write(eventFd_, &one, sizeof one) == static_cast<ssize_t>(sizeof one);
}

bool CompletionPort::TakeStop() {
  uint64_t value = 0;
  return read(eventFd_, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

CompletionPort::Completion CompletionPort::Finish(ssize_t n) {
  Completion c;
  if (op_ == Op::kReceive && n > 0) lastReceive_ = std::chrono::steady_clock::now();
  op_ = Op::kNone;
  c.operation = true;
  c.key = key_;
  if (n < 0) {
    c.error = errno;
    return c;
  }
  c.ok = true;
  c.bytes = static_cast<uint32_t>(n);
  return c;
}

void CompletionPort::SetReceiveNap(int micros) {
  int on = 1;
  // Without the socket's drop count a nap could cost datagrams unseen.
  napMicros_ = setsockopt(socket_, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) == 0 ? micros : 0;
}

ssize_t CompletionPort::Receive() {
  if (napMicros_ <= 0) return recv(socket_, buffer_, length_, MSG_DONTWAIT);
  iovec piece{buffer_, length_};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint32_t))];
  msghdr message{};
  message.msg_iov = &piece;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t n = recvmsg(socket_, &message, MSG_DONTWAIT);
  if (n < 0) return n;
  for (cmsghdr* h = CMSG_FIRSTHDR(&message); h != nullptr; h = CMSG_NXTHDR(&message, h)) {
    if (h->cmsg_level != SOL_SOCKET || h->cmsg_type != SO_RXQ_OVFL) continue;
    uint32_t drops = 0;
    std::memcpy(&drops, CMSG_DATA(h), sizeof drops);
    // The socket's buffer overflowed: the naps are too long for it (or the
    // stream too fast); each overflow halves them.
    if (drops != socketDrops_) napMicros_ /= 2;
    socketDrops_ = drops;
  }
  return n;
}

bool CompletionPort::TryReceive(Completion* c) {
  if (receivesSincePoll_ >= kReceivesBetweenPolls) return false;
  const ssize_t n = Receive();
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
  ++receivesSincePoll_;
  *c = Finish(n);
  return true;
}

CompletionPort::Completion CompletionPort::Wait(int timeoutMs) {
  // A receive the socket can serve at once needs no poll: a busy stream is
  // taken one recv per datagram. The stop message is still looked for by a
  // poll after every run of kReceivesBetweenPolls such receives.
  if (op_ == Op::kReceive) {
    Completion c;
    if (TryReceive(&c)) return c;
    // A stream whose last datagram came less than a nap ago sends the next
    // within one: after a nap the socket holds a run of them, taken without
    // a wake-up each.
    if (napMicros_ > 0 &&
        std::chrono::steady_clock::now() - lastReceive_ < std::chrono::microseconds(napMicros_)) {
      std::this_thread::sleep_for(std::chrono::microseconds(napMicros_));
      if (TryReceive(&c)) return c;
    }
  }
  receivesSincePoll_ = 0;
  Completion c;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    int wait = -1;
    if (timeoutMs >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    pollfd fds[2] = {{eventFd_, POLLIN, 0}, {socket_, 0, 0}};
    nfds_t count = 1;
    if (op_ != Op::kNone) {
      fds[1].events = op_ == Op::kReceive ? POLLIN : POLLOUT;
      count = 2;
    }
    const int ready = poll(fds, count, wait);
    if (ready < 0) {
      c.error = errno;
      return c;  // a failed wait without an operation
    }
    if (ready == 0 && wait >= 0) {
      c.ok = true;
      c.timedOut = true;
      c.key = key_;
      return c;
    }
    if ((fds[0].revents & POLLIN) != 0 && TakeStop()) {
      c.ok = true;
      c.key = 0;
      return c;
    }
    if (count < 2 || fds[1].revents == 0) continue;
    const ssize_t n = op_ == Op::kReceive
                          ? Receive()
                          : send(socket_, buffer_, length_, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    return Finish(n);
  }
}

int CompletionPort::WaitConnected() {
  while (true) {
    pollfd fds[2] = {{eventFd_, POLLIN, 0}, {socket_, POLLOUT, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // The stop message stays posted for the worker's later wait.
    if ((fds[0].revents & POLLIN) != 0) return ECANCELED;
    if (fds[1].revents == 0) continue;
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
  }
}
