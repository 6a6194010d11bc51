// Transport streams the stream generator makes from a description, written
// to files for the command to read.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "tsgen/description.h"

namespace e2e {

// Writes the stream `d` describes to `path`; the generator's error, if any.
inline std::optional<std::string> WriteGenerated(const tsgen::Description& d,
                                                 const std::string& path) {
  std::vector<tsgen::TimedPacket> packets;
  if (auto error = tsgen::Generate(d, packets)) return error;
  const tsgen::Bytes bytes = tsgen::Render(d, packets);
  WriteFile(path, std::string(bytes.begin(), bytes.end()));
  return std::nullopt;
}

}  // namespace e2e
