/*
 * Turns a location string into calls on the filter's control interface. ConfigureSource stores the
 * interface and HTTP options first, then classifies the location, takes it apart according to its
 * form and passes the parts to the matching setters. Each refusal puts a one-line reason in error
 * and returns false, with the options already stored by then.
 */
#include "host/source_open.h"

#include <arpa/inet.h>

#include <filesystem>
#include <system_error>

#include "filter/locations.h"
#include "host/http_status.h"
#include "platform/win32/text.h"

namespace {

bool HasScheme(const std::string& location) { return location.find("://") != std::string::npos; }

std::string HexResult(HRESULT hr) {
  // Ten characters and the terminator fit: E_FAIL becomes 0x80004005.
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(hr));
  return text;
}

}  // namespace

std::string AbsoluteLocation(const std::string& location) {
  if (location.empty() || HasScheme(location) || location[0] == '/') return location;
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(location, ec);
  // With /rec as the working directory, x/../a.ts becomes /rec/a.ts; on an error the input comes
  // back unchanged.
  return ec ? location : absolute.lexically_normal().string();
}

bool ConfigureSource(IUdpMulticast* control, const std::string& location,
                     const SourceSettings& settings, OpenedSource& opened, std::string& error) {
  opened.location = AbsoluteLocation(location);
  const std::string shown = RedactLocation(location);
  const std::u16string text = Utf8ToUtf16(opened.location);
  if (!settings.interfaceAddress.empty()) {
    const uint32_t address = inet_addr(settings.interfaceAddress.c_str());
    if (address == INADDR_NONE) {
      error = "not an IPv4 interface address: " + settings.interfaceAddress;
      return false;
    }
    control->SetInterfaceAddress(address);
  }
  // A negative value makes no call and leaves the filter's own setting; 0 is a real choice for
  // both options.
  if (settings.interfaceIndex >= 0) control->SetInterfaceIndex(settings.interfaceIndex);
  if (settings.httpVersion >= 0) control->SetHttpVersion(settings.httpVersion);
  switch (ClassifyLocation(text)) {
    case LocationForm::Multicast: {
      const MulticastLocation m = ParseMulticastLocation(text);
      if (m.groupAddress == INADDR_NONE || m.port == 0) {
        error = "refused location " + shown + ": expected udp://GROUP:PORT or rtp://GROUP:PORT";
        return false;
      }
      opened.kind = SourceKind::Network;
      control->SetMulticastAddress(m.groupAddress);
      control->SetPort(m.port);
      return true;
    }
    case LocationForm::Http: {
      const auto http = ParseHttpLocation(text);
      if (!http) {
        error = "refused location " + shown + ": not a valid http:// URL";
        return false;
      }
      opened.kind = SourceKind::Http;
      const HRESULT hr = control->SetHttpSource(http->host.c_str(), http->port.c_str(),
                                                http->authorization.c_str(), http->path.c_str(),
                                                http->query.c_str());
      if (FAILED(hr)) {
        error = "cannot use HTTP source " + http->host + ":" + http->port + " (" + HexResult(hr) + ")";
        return false;
      }
      return true;
    }
    case LocationForm::File: {
      opened.kind = SourceKind::File;
      std::error_code ec;
      // With ec passed, a path that cannot be examined yields false instead of an exception;
      // directories are refused as well.
      if (!std::filesystem::is_regular_file(opened.location, ec)) {
        error = "cannot open " + shown + ": no such file";
        return false;
      }
      const HRESULT hr = control->SetFile(text.c_str());
      if (FAILED(hr)) {
        error = "cannot open " + shown + " (" + HexResult(hr) + ")";
        return false;
      }
      return true;
    }
    case LocationForm::Unknown:
      break;
  }
  error = "refused location " + shown +
          ": expected udp://, rtp://, http:// or a file name containing .ts, .mpg or .mpeg";
  return false;
}
