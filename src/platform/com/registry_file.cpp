/*
 * Holds the registry text in memory as an ordered list of blocks, the first of them unnamed for
 * the lines ahead of any header. Load splits the file into blocks, the queries parse entries from
 * the raw lines on demand, and the edits change blocks in memory until Save writes them out. Load
 * has to come before SetSection, which relies on that first block being there.
 */
#include "platform/com/registry_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Error 13 becomes 0x8007000D. Zero maps to E_FAIL, so a failure without an error number cannot be
// returned as success.
HRESULT FromErrno(int e) { return e > 0 ? MakeHResult(0x80070000u | (e & 0xFFFF)) : E_FAIL; }

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// "[name]" gives name; anything else is not a section header.
std::optional<std::string> HeaderName(const std::string& line) {
  const std::string t = Trim(line);
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') return std::nullopt;
  return t.substr(1, t.size() - 2);
}

}  // namespace

std::string RegistryFile::DefaultPath() {
  // An empty variable counts as unset.
  if (const char* p = std::getenv("PELLOWAY_REGISTRY"); p != nullptr && *p != 0) return p;
  // A relative XDG_DATA_HOME is ignored, so the path does not depend on the working directory.
  if (const char* d = std::getenv("XDG_DATA_HOME"); d != nullptr && *d == '/') {
    return std::string(d) + "/pelloway/registry";
  }
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.local/share/pelloway/registry";
}

HRESULT RegistryFile::Load(const std::string& path) {
  path_ = path;
  // Drops whatever was loaded before and starts with the unnamed block, so back() below is valid
  // even when the first line is no header.
  blocks_.assign(1, Block{});
  std::ifstream in(path);
  if (!in) return errno == ENOENT ? S_OK : FromErrno(errno);
  std::string line;
  while (std::getline(in, line)) {
    if (auto name = HeaderName(line)) {
      blocks_.push_back(Block{*name, {}});
    } else {
      blocks_.back().lines.push_back(line);
    }
  }
  // Reaching the end of the file also stops the loop, so only bad() tells a real read error.
  return in.bad() ? E_FAIL : S_OK;
}

HRESULT RegistryFile::Save() const {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path target(path_);
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  if (ec) return FromErrno(ec.value());
  // Being in the target's own folder keeps the rename within one file system, and the process id
  // keeps two processes from writing the same temporary file.
  const std::string temporary = path_ + ".tmp." + std::to_string(getpid());
  {
    std::ofstream out(temporary, std::ios::trunc);
    if (!out) return FromErrno(errno);
    for (const Block& block : blocks_) {
      if (!block.name.empty()) out << '[' << block.name << "]\n";
      for (const std::string& line : block.lines) out << line << '\n';
    }
    out.flush();
    if (!out) {
      fs::remove(temporary, ec);
      return E_FAIL;
    }
  }
  fs::rename(temporary, target, ec);
  if (ec) {
    // A separate code, so that the clean-up does not overwrite the rename error returned below.
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return FromErrno(ec.value());
  }
  return S_OK;
}

const RegistryFile::Block* RegistryFile::Find(const std::string& name) const {
  for (const Block& block : blocks_) {
    // The unnamed block is never matched, and of two sections with the same name the first is
    // found.
    if (!block.name.empty() && block.name == name) return &block;
  }
  return nullptr;
}

bool RegistryFile::HasSection(const std::string& name) const { return Find(name) != nullptr; }

std::vector<std::string> RegistryFile::SectionNames() const {
  std::vector<std::string> names;
  for (const Block& block : blocks_) {
    if (!block.name.empty()) names.push_back(block.name);
  }
  return names;
}

RegistryFile::Entries RegistryFile::Section(const std::string& name) const {
  Entries entries;
  const Block* block = Find(name);
  if (block == nullptr) return entries;
  for (const std::string& line : block->lines) {
    const std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    // Splits at the first equals sign, so "a = b=c" gives key "a" and value "b=c".
    const size_t equals = t.find('=');
    if (equals == std::string::npos) continue;
    entries.emplace_back(Trim(t.substr(0, equals)), Trim(t.substr(equals + 1)));
  }
  return entries;
}

std::optional<std::string> RegistryFile::Value(const std::string& section,
                                               const std::string& key) const {
  // The first of duplicate keys wins.
  for (const auto& [k, v] : Section(section)) {
    if (k == key) return v;
  }
  return std::nullopt;
}

void RegistryFile::SetSection(const std::string& name, const Entries& entries) {
  std::vector<std::string> lines;
  for (const auto& [key, value] : entries) lines.push_back(key + "=" + value);
  // A blank line closes the section, setting it apart from the next header.
  lines.emplace_back();
  for (Block& block : blocks_) {
    if (block.name == name) {
      block.lines = std::move(lines);
      return;
    }
  }
  // A new section starts on a line of its own after a blank one.
  Block& last = blocks_.back();
  if (!last.lines.empty() && !Trim(last.lines.back()).empty()) last.lines.emplace_back();
  blocks_.push_back(Block{name, std::move(lines)});
}

bool RegistryFile::RemoveSection(const std::string& name) {
  for (auto it = blocks_.begin(); it != blocks_.end(); ++it) {
    if (!it->name.empty() && it->name == name) {
      blocks_.erase(it);
      return true;
    }
  }
  return false;
}
