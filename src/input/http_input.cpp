// The HTTP client: the GET request, the connection, and the worker that
// sends the request, checks the response header and streams the body into
// the buffer pool.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "input/completion_port.h"
#include "input/http_text.h"
#include "input/input_trace.h"
#include "input/receiver.h"
#include "input/socket_library.h"

namespace {

std::string Text(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

}  // namespace

HRESULT Receiver::SetHttpRequest(const char* host, const char* service, const char* authorization,
                                 const char* path, const char* query) {
  const std::string pathText = Text(path);
  const std::string queryText = Text(query);
  const std::string authText = Text(authorization);
  std::string request = pathText.starts_with("/") ? "GET " + pathText : "GET /" + pathText;
  if (!queryText.empty()) {
    if (!queryText.starts_with("?")) request += "?";
    request += queryText;
  }
  request += httpVersion == 1 ? " HTTP/1.1" : " HTTP/1.0";
  request += "\r\nHost: " + Text(host) + "\r\n";
  if (!authText.empty()) request += "Authorization: " + authText + "\r\n";
  request += "\r\n";
  // The worker sends from a 4,096-byte buffer; a longer request would be cut.
  if (request.size() > static_cast<size_t>(kMaxHttpRequest)) return E_INVALIDARG;
  httpHost = Text(host);
  httpService = Text(service);
  httpRequest = std::move(request);
  isHttp = 1;
  return S_OK;
}

HRESULT Receiver::CreateHttpSocket(const char* host, const char* service) {
  InputTrace(u"Create HTTP Socket called.\n");
  addrinfo* list = nullptr;
  int error = getaddrinfo(host, service, nullptr, &list);
  const addrinfo* target = nullptr;
  for (const addrinfo* a = error == 0 ? list : nullptr; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      target = a;
      break;
    }
  }
  if (target == nullptr) {
    if (error == 0) error = EAI_NONAME;
    if (list != nullptr) freeaddrinfo(list);
    SocketLibraryCleanup();
    InputTrace(u"Invalid socket.\n");
    return HResultFromSocketError(error);
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    error = errno;
    SocketLibraryCleanup();
    InputTrace(u"Invalid socket.\n");
    freeaddrinfo(list);
    return HResultFromSocketError(error);
  }
  {
    CAutoLock guard(&socketLock);
    socket = fd;
  }
  if (!CreatePort()) {
    CloseSocket();
    freeaddrinfo(list);
    return E_FAIL;
  }
  // The kernel's own TCP buffer sizes stay: a zero receive buffer, which
  // means "receive into my buffers" elsewhere, starves the window here.
  // The connect blocks this thread as a blocking one would, but a Stop ends
  // the wait instead of waiting for the kernel's time-out.
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  error = 0;
  if (connect(fd, target->ai_addr, target->ai_addrlen) != 0) {
    error = errno == EINPROGRESS ? completionPort->WaitConnected() : errno;
  }
  if (error != 0) {
    ReleaseNetwork();
    InputTrace(u"Invalid socket.\n");
    freeaddrinfo(list);
    return HResultFromSocketError(error);
  }
  freeaddrinfo(list);
  return S_OK;
}

HRESULT Receiver::HttpWorker() {
  if (socket == kInvalidSocket) {
    const HRESULT hr = CreateHttpSocket(httpHost.c_str(), httpService.c_str());
    if (hr != S_OK) return hr;
  }
  return HttpWorkThread(httpRequest);
}

HRESULT Receiver::HttpWorkThread(const std::string& request) {
  char sendBuffer[4096] = {};
  const size_t length = request.size() < 4095 ? request.size() : 4095;
  std::memcpy(sendBuffer, request.data(), length);
  CompletionPort* port = nullptr;
  {
    CAutoLock guard(&socketLock);
    port = completionPort;
  }
  bool running = port != nullptr;
  size_t sent = 0;
  if (running) port->PostSend(sendBuffer, length);
  while (running && sent < length) {
    const CompletionPort::Completion c = port->Wait();
    if (c.ok && c.key == 0) running = false;
    if (!running || (!c.ok && !c.operation)) continue;
    if (!c.ok) {
      InputTrace(u"WorkThread Wait Failed\n");
      running = false;
      continue;
    }
    sent += c.bytes;
    if (sent >= length) break;
    const int error = port->PostSend(sendBuffer + sent, length - sent);
    if (error != 0) {
      InputTraceFormat("WSASend() failed with error %d\n", error);
      running = false;
    }
  }

  if (running) {
    const int error = port->PostReceive(recvBuf.buf, recvBuf.len);
    if (error != 0) {
      std::printf("WSARecv() failed with error %d\n", error);
      std::fflush(stdout);
      running = false;
    }
  }
  bool accepted = false;
  bool stopped = false;
  int32_t chunked = 0;
  while (running) {
    const CompletionPort::Completion c = port->Wait();
    if (c.ok && c.key == 0) {
      stopped = true;
      break;
    }
    if (!c.ok && !c.operation) continue;
    if (!c.ok) {
      InputTrace(u"WorkThread Wait Failed\n");
      break;
    }
    // A stream socket completes with zero bytes only once the server has
    // closed the connection; every later receive would do the same.
    if (c.bytes == 0) break;
    const int32_t n = static_cast<int32_t>(c.bytes);
    if (!accepted) {
      if (currentSlot < 0) break;
      int32_t headerLength = 0;
      const int32_t result =
          ParseHttpResponse(slots[currentSlot].data, fillOffset + n, &headerLength, &chunked);
      if (result < 0 || currentSlot > 1) break;
      if (result == 200) {
        accepted = true;
        slots[currentSlot].start = headerLength;
      }
    }
    if (OnDataReceived(n, chunked) == E_ABORT) break;
    const int error = port->PostReceive(recvBuf.buf, recvBuf.len);
    if (error != 0) {
      InputTraceFormat("WSARecv() failed with error %d\n", error);
      break;
    }
  }
  // Reception ended by itself: the body received so far goes on whole. A
  // stop keeps the slot, as a flush drops what was received before it.
  if (accepted && !stopped) HandOnPartialSlot();
  ReleaseNetwork();
  InputTrace(u"Finished reading HTTP.\n");
  if (ioEvent != nullptr) CloseHandle(ioEvent);
  ioEvent = nullptr;
  return E_FAIL;
}
