/*
 * Turns a source's failure code into a short phrase, and strips user information from a location
 * before it is shown. InputFailureText tries the kinds of code in turn: an HTTP status, the HTTP
 * and host-lookup codes, a system error wrapped in an HRESULT, and at last the bare number in
 * hexadecimal.
 */
#include "host/http_status.h"

#include <netdb.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "input/input_errors.h"

namespace {

// The standard reason phrases of the statuses a stream server answers with.
const char* ReasonPhrase(int32_t status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    // For any other status the caller prints the number alone.
    default: return nullptr;
  }
}

std::string SocketErrorText(int error) {
  switch (error) {
    case ECONNREFUSED: return "connection refused";
    case ECONNRESET: return "connection reset by the server";
    case ETIMEDOUT: return "connection timed out";
    case EHOSTUNREACH: return "host unreachable";
    case ENETUNREACH: return "network unreachable";
    case ENODEV: return "no such network interface";
    case EADDRNOTAVAIL: return "no local interface has that address";
    default: break;
  }
  std::string text = std::strerror(error);
  // Lower-cases the system's wording to match the phrases above; the cast to unsigned char is
  // needed because tolower is undefined for most negative values.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

std::string InputFailureText(HRESULT reason) {
  if (IsHttpStatusResult(reason)) {
    const int32_t status = HttpStatusOf(reason);
    const char* phrase = ReasonPhrase(status);
    return "the HTTP server answered " + std::to_string(status) + (phrase ? std::string(" ") + phrase : "");
  }
  switch (reason) {
    case kHttpHeaderTooLong: return "the HTTP response header is longer than 64 KB";
    case kHttpTooManyRedirects: return "the HTTP server redirected more than 5 times";
    case kHttpBadRedirect: return "the HTTP server redirected to a location other than http://";
    case kHttpNotHttp: return "the server's answer is not an HTTP response";
    case EAI_NONAME:
    case EAI_NODATA:
    case EAI_FAIL:
    case EAI_AGAIN: return "host not found";
    default: break;
  }
  // The upper half 0x8007 marks a wrapped system error, with the error number in the lower half:
  // 0x8007006F gives 111, which is ECONNREFUSED on Linux.
  if ((static_cast<uint32_t>(reason) & 0xFFFF0000u) == 0x80070000u) {
    return SocketErrorText(static_cast<int>(static_cast<uint32_t>(reason) & 0xFFFF));
  }
  char text[32];
  std::snprintf(text, sizeof text, "error 0x%08X", static_cast<unsigned>(reason));
  return text;
}

std::string RedactLocation(const std::string& location) {
  const size_t scheme = location.find("://");
  if (scheme == std::string::npos) return location;
  const size_t start = scheme + 3;
  const size_t slash = location.find('/', start);
  // Searches back from the first slash after the scheme, or from the end if there is none, for the
  // last '@'. An '@' inside a password so leaves no part of it behind, and one later in the path
  // is not taken.
  const size_t at = location.rfind('@', slash == std::string::npos ? std::string::npos : slash);
  // No '@', or only one before the scheme's end, means there is nothing to cut.
  if (at == std::string::npos || at < start) return location;
  return location.substr(0, start) + location.substr(at + 1);
}
