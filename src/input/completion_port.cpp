#include "input/completion_port.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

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

CompletionPort::Completion CompletionPort::Wait(int timeoutMs) {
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
                          ? recv(socket_, buffer_, length_, MSG_DONTWAIT)
                          : send(socket_, buffer_, length_, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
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
