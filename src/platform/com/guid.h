// GUIDs: comparison, hashing and the registry text form
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  // Kept as bytes, so its order in memory is its order in the text: two bytes before the last
  // dash, six after it.
  uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const GUID&;
using REFCLSID = const GUID&;

bool operator==(const GUID& a, const GUID& b);
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
bool IsEqualGUID(const GUID& a, const GUID& b);

std::string GuidToString(const GUID& g);
std::optional<GUID> GuidFromString(std::string_view text);

// Hasher for unordered containers; it reads the same fields as operator==, so equal GUIDs hash
// alike.
struct GuidHash {
  size_t operator()(const GUID& g) const;
};

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr GUID CLSID_NULL = GUID_NULL;
