// The class registry of this platform: a text file of sections, each a
// "[name]" line followed by "key=value" lines, as registration writes it and
// hosts read it. Lines the code does not touch (other sections, comments,
// blank lines) are kept as they are.
//
//   [CLSID\{...}]          a class: name, module (absolute path), threading
//   [Filter\{...}]         a filter in the mapper: name, merit, pins and types
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/hresult.h"

class RegistryFile {
 public:
  using Entries = std::vector<std::pair<std::string, std::string>>;

  // $PELLOWAY_REGISTRY, else $XDG_DATA_HOME/pelloway/registry, else
  // $HOME/.local/share/pelloway/registry.
  static std::string DefaultPath();

  // Reads the file; a missing file is an empty registry.
  HRESULT Load(const std::string& path);
  // Writes the file whole (a temporary file renamed over it), making its
  // folder when needed.
  HRESULT Save() const;
  const std::string& Path() const { return path_; }

  bool HasSection(const std::string& name) const;
  std::vector<std::string> SectionNames() const;
  // The section's entries in file order; empty when there is no section.
  Entries Section(const std::string& name) const;
  std::optional<std::string> Value(const std::string& section, const std::string& key) const;
  // Replaces the section's lines in place, or appends the section.
  void SetSection(const std::string& name, const Entries& entries);
  bool RemoveSection(const std::string& name);

 private:
  struct Block {
    std::string name;                // empty for the lines before the first section
    std::vector<std::string> lines;  // the lines after the header
  };
  const Block* Find(const std::string& name) const;

  std::string path_;
  std::vector<Block> blocks_;
};
