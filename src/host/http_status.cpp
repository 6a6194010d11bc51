#include "host/http_status.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "filter/locations.h"
#include "platform/win32/text.h"

namespace {

int Connect(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) return -1;
  const int fd = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
  if (fd >= 0 && connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
    close(fd);
    freeaddrinfo(found);
    return -1;
  }
  freeaddrinfo(found);
  return fd;
}

}  // namespace

std::optional<std::string> FetchHttpStatus(const std::string& location, int timeoutMs) {
  const auto http = ParseHttpLocation(Utf8ToUtf16(location));
  if (!http) return std::nullopt;
  const int fd = Connect(http->host, http->port);
  if (fd < 0) return std::nullopt;
  std::string request = "GET /" + http->path + (http->query.empty() ? "" : "?" + http->query) +
                        " HTTP/1.0\r\nHost: " + http->host + "\r\n";
  if (!http->authorization.empty()) request += "Authorization: " + http->authorization + "\r\n";
  request += "\r\n";
  std::optional<std::string> status;
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[512];
    while (answer.find("\r\n") == std::string::npos && answer.size() < 4096) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now()).count();
      pollfd p{fd, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      answer.append(buffer, static_cast<size_t>(n));
    }
    const size_t end = answer.find("\r\n");
    const size_t space = answer.find(' ');
    if (answer.compare(0, 5, "HTTP/") == 0 && end != std::string::npos && space < end) {
      status = answer.substr(space + 1, end - space - 1);
    }
  }
  close(fd);
  return status;
}

std::string RedactLocation(const std::string& location) {
  const size_t scheme = location.find("://");
  if (scheme == std::string::npos) return location;
  const size_t start = scheme + 3;
  const size_t slash = location.find('/', start);
  const size_t at = location.rfind('@', slash == std::string::npos ? std::string::npos : slash);
  if (at == std::string::npos || at < start) return location;
  return location.substr(0, start) + location.substr(at + 1);
}
