// Giving the filter its source: the location is taken apart with the
// filter's own location rules and stored through the control interface's
// setters, so that the command can wait for the analysis itself.
#pragma once
#include <string>

#include "filter/udp_multicast.h"

enum class SourceKind { Network, Http, File };

struct SourceSettings {
  std::string interfaceAddress;  // dotted IPv4, empty: any
  int interfaceIndex = -1;
  int httpVersion = -1;  // -1: the filter's default
};

struct OpenedSource {
  SourceKind kind = SourceKind::Network;
  std::string location;  // as given to the filter (files made absolute)
};

// A relative file path made absolute; other locations unchanged.
std::string AbsoluteLocation(const std::string& location);

// Stores the source; false with a one-line reason when the location is
// refused or the file cannot be opened.
bool ConfigureSource(IUdpMulticast* control, const std::string& location,
                     const SourceSettings& settings, OpenedSource& opened, std::string& error);
