// The HTTP client: the GET request, the connection, and the worker that
// sends the request, reads the response header (following redirects) and
// streams the body into the buffer pool, never faster than the pool is
// emptied: while no slot is free the socket is not read, and TCP holds the
// server back.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "input/completion_port.h"
#include "input/http_text.h"
#include "input/input_errors.h"
#include "input/input_trace.h"
#include "input/receiver.h"
#include "input/socket_library.h"

namespace {

std::string Text(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

std::string RequestText(int32_t version, const std::string& host, const std::string& authorization,
                        const std::string& target) {
  std::string request = "GET " + target;
  request += version == 1 ? " HTTP/1.1" : " HTTP/1.0";
  request += "\r\nHost: " + host + "\r\n";
  if (!authorization.empty()) request += "Authorization: " + authorization + "\r\n";
  request += "\r\n";
  return request;
}

bool SameText(const std::string& a, const std::string& b) {
  return ToLowerCopy(a) == ToLowerCopy(b);
}

// The target of a relative reference: the directory of the current target's
// path with the reference appended.
std::string RelativeTarget(const std::string& current, const std::string& reference) {
  const std::string path = current.substr(0, current.find('?'));
  const size_t slash = path.rfind('/');
  return path.substr(0, slash == std::string::npos ? 0 : slash + 1) + reference;
}

}  // namespace

HRESULT Receiver::SetHttpRequest(const char* host, const char* service, const char* authorization,
                                 const char* path, const char* query) {
  const std::string pathText = Text(path);
  const std::string queryText = Text(query);
  std::string target = pathText.starts_with("/") ? pathText : "/" + pathText;
  if (!queryText.empty()) {
    if (!queryText.starts_with("?")) target += "?";
    target += queryText;
  }
  std::string request = RequestText(httpVersion, Text(host), Text(authorization), target);
  // The worker sends from a 4,096-byte buffer; a longer request would be cut.
  if (request.size() > static_cast<size_t>(kMaxHttpRequest)) return E_INVALIDARG;
  httpHost = Text(host);
  httpService = Text(service);
  httpAuthorization = Text(authorization);
  httpTarget = std::move(target);
  httpRequest = std::move(request);
  isHttp = 1;
  return S_OK;
}

bool Receiver::FollowRedirect(const std::string& location) {
  std::string host = httpHost;
  std::string service = httpService;
  std::string target;
  if (location.starts_with("http://") || location.starts_with("//")) {
    const size_t start = location.find("//") + 2;
    const size_t slash = location.find_first_of("/?#", start);
    std::string authority = location.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // User information in a Location is not used: credentials are only ever
    // the user's own.
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) authority.erase(0, at + 1);
    const size_t colon = authority.rfind(':');
    const bool bracketed = authority.starts_with("[");
    if (colon != std::string::npos && (!bracketed || authority.rfind(']') < colon)) {
      host = authority.substr(0, colon);
      service = authority.substr(colon + 1);
      if (service.empty()) service = "80";
    } else {
      host = authority;
      service = "80";
    }
    target = slash == std::string::npos ? "/" : location.substr(slash);
  } else if (location.starts_with("/")) {
    target = location;
  } else if (!location.empty() && location.find("://") == std::string::npos) {
    target = RelativeTarget(httpTarget, location);
  } else {
    return false;
  }
  target = target.substr(0, target.find('#'));
  if (target.empty() || target[0] != '/') target = "/" + target;
  if (host.empty()) return false;
  const bool sameServer = SameText(host, httpHost) && service == httpService;
  if (!sameServer) httpAuthorization.clear();
  std::string request = RequestText(httpVersion, host, httpAuthorization, target);
  if (request.size() > static_cast<size_t>(kMaxHttpRequest)) return false;
  httpHost = std::move(host);
  httpService = std::move(service);
  httpTarget = std::move(target);
  httpRequest = std::move(request);
  return true;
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

void Receiver::ReportInputFailure(HRESULT reason) {
  if (onInputFailed) onInputFailed(reason);
}

HRESULT Receiver::HttpWorker() {
  for (int32_t redirects = 0;; ++redirects) {
    if (socket == kInvalidSocket) {
      // A redirect needs the socket library again: each socket releases it.
      if (redirects > 0) SocketLibraryStartup(0x0202);
      const HRESULT hr = CreateHttpSocket(httpHost.c_str(), httpService.c_str());
      if (hr != S_OK) {
        if (hr != HResultFromSocketError(ECANCELED)) ReportInputFailure(hr);
        return hr;
      }
    }
    std::string redirect;
    const HRESULT hr = HttpWorkThread(httpRequest, &redirect);
    if (hr == S_OK) return E_FAIL;
    if (hr != S_FALSE) {
      ReportInputFailure(hr);
      return hr;
    }
    HRESULT refusal = S_OK;
    if (redirects == kMaxHttpRedirects) {
      refusal = kHttpTooManyRedirects;
    } else if (!FollowRedirect(redirect)) {
      refusal = kHttpBadRedirect;
    }
    if (refusal != S_OK) {
      InputTrace(u"Finished reading HTTP.\n");
      ReportInputFailure(refusal);
      return refusal;
    }
    InputTrace(u"Http: Following a redirect.\n");
  }
}

bool Receiver::WaitForFreeSlot(CompletionPort* port) {
  while (currentSlot == -1) {
    const uint64_t removals = inputQueue->Removals();
    currentSlot = inputQueue->FirstFreeSlot();
    if (currentSlot != -1) break;
    const CompletionPort::Completion c = port->Wait(0);
    if (c.ok && c.key == 0) return false;
    inputQueue->WaitForRemoval(removals, 5);
  }
  PointAtCurrentSlot();
  return true;
}

HRESULT Receiver::ReceiveHttpHeader(CompletionPort* port, HttpResponseHead* head, int32_t* received) {
  int32_t used = 0;
  while (true) {
    const int32_t room = std::min(kReceiveLength, kMaxHttpHeader - used);
    if (room == 0) {
      InputTrace(u"Http: Response header too long.\n");
      return kHttpHeaderTooLong;
    }
    int error = port->PostReceive(httpHeader + used, static_cast<size_t>(room));
    if (error != 0) {
      InputTraceFormat("WSARecv() failed with error %d\n", error);
      return HResultFromSocketError(error);
    }
    const CompletionPort::Completion c = port->Wait();
    if (c.ok && c.key == 0) return E_ABORT;
    if (!c.ok && !c.operation) continue;
    if (!c.ok) {
      InputTrace(u"WorkThread Wait Failed\n");
      return HResultFromSocketError(c.error);
    }
    // The server closed the connection before its header was complete.
    if (c.bytes == 0) return used == 0 ? HResultFromSocketError(ECONNRESET) : kHttpNotHttp;
    used += static_cast<int32_t>(c.bytes);
    const int32_t status = ParseHttpResponse(httpHeader, used, head);
    if (status < 0) return kHttpNotHttp;
    if (status > 0) {
      *received = used;
      return status;
    }
  }
}

void Receiver::ReceiveHttpBody(CompletionPort* port, const HttpResponseHead& head, int32_t bodyBytes) {
  const int32_t chunked = head.chunked ? 1 : 0;
  int64_t remaining = head.contentLength;
  // The body is whole when it reached its Content-Length or its last chunk,
  // or, without either, when the server closed the connection after it.
  bool whole = false;
  // The bytes that came with the header go first, through the same rotation.
  if (bodyBytes > 0 && remaining != 0) {
    if (!WaitForFreeSlot(port)) return;
    const int32_t n = remaining >= 0 ? static_cast<int32_t>(std::min<int64_t>(bodyBytes, remaining)) : bodyBytes;
    std::memcpy(recvBuf.buf, httpHeader + head.headerLength, static_cast<size_t>(n));
    if (remaining > 0) remaining -= n;
    if (OnDataReceived(n, chunked) == E_ABORT) {
      ReportEndOfInput(true);
      return;
    }
  }
  while (true) {
    if (remaining == 0) {
      whole = true;
      break;
    }
    if (!WaitForFreeSlot(port)) return;
    size_t length = recvBuf.len;
    if (remaining > 0) length = static_cast<size_t>(std::min<int64_t>(remaining, length));
    const int error = port->PostReceive(recvBuf.buf, length);
    if (error != 0) {
      InputTraceFormat("WSARecv() failed with error %d\n", error);
      break;
    }
    const CompletionPort::Completion c = port->Wait(WaitsForIdle() ? kPartialSlotMs : -1);
    if (c.ok && c.key == 0) return;
    if (c.timedOut) {
      HandOnIdleSlot();
      continue;
    }
    if (!c.ok && !c.operation) continue;
    if (!c.ok) {
      InputTrace(u"WorkThread Wait Failed\n");
      break;
    }
    // A stream socket completes with zero bytes only once the server has
    // closed the connection; every later receive would do the same.
    if (c.bytes == 0) {
      whole = remaining < 0 && chunked == 0;
      break;
    }
    const int32_t n = static_cast<int32_t>(c.bytes);
    if (remaining > 0) remaining -= n;
    if (OnDataReceived(n, chunked) == E_ABORT) {
      ReportEndOfInput(true);
      return;
    }
  }
  // The body ended: what the slot holds goes on whole, and the end of the
  // input ends the stream on the pins as the end of a file does.
  HandOnPartialSlot();
  ReportEndOfInput(whole);
}

HRESULT Receiver::HttpWorkThread(const std::string& request, std::string* redirect) {
  char sendBuffer[4096] = {};
  const size_t length = request.size() < 4095 ? request.size() : 4095;
  std::memcpy(sendBuffer, request.data(), length);
  CompletionPort* port = nullptr;
  {
    CAutoLock guard(&socketLock);
    port = completionPort;
  }
  bool running = port != nullptr;
  HRESULT result = running ? S_OK : E_FAIL;
  size_t sent = 0;
  if (running) port->PostSend(sendBuffer, length);
  while (running && sent < length) {
    const CompletionPort::Completion c = port->Wait();
    if (c.ok && c.key == 0) running = false;
    if (!running || (!c.ok && !c.operation)) continue;
    if (!c.ok) {
      InputTrace(u"WorkThread Wait Failed\n");
      result = HResultFromSocketError(c.error);
      running = false;
      continue;
    }
    sent += c.bytes;
    if (sent >= length) break;
    const int error = port->PostSend(sendBuffer + sent, length - sent);
    if (error != 0) {
      InputTraceFormat("WSASend() failed with error %d\n", error);
      result = HResultFromSocketError(error);
      running = false;
    }
  }

  if (running) {
    HttpResponseHead head;
    int32_t received = 0;
    const HRESULT status = ReceiveHttpHeader(port, &head, &received);
    if (status == E_ABORT) {
      result = S_OK;
    } else if (status < 0) {
      result = status;
    } else if (status / 100 == 2) {
      ReceiveHttpBody(port, head, received - head.headerLength);
    } else if (IsHttpRedirect(status) && !head.location.empty()) {
      *redirect = head.location;
      result = S_FALSE;
    } else {
      result = HttpStatusResult(status);
    }
  }
  ReleaseNetwork();
  if (ioEvent != nullptr) CloseHandle(ioEvent);
  ioEvent = nullptr;
  if (result != S_FALSE) InputTrace(u"Finished reading HTTP.\n");
  return result;
}
