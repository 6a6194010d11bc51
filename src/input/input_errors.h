// Results with which the input thread ends when the input fails for good,
// for the receiver's owner to pass on (and a host to put into words). Socket
// errors keep their usual form: 0x80070000 | errno, and the resolver's own
// (negative) codes unchanged.
#pragma once
#include <cstdint>

#include "platform/com/hresult.h"

// The server answered with a status other than 2xx or a redirect; the code
// is in the low 12 bits.
constexpr HRESULT kHttpStatusBase = static_cast<HRESULT>(0x80044000u);
constexpr HRESULT HttpStatusResult(int32_t status) {
  return static_cast<HRESULT>(static_cast<uint32_t>(kHttpStatusBase) | (static_cast<uint32_t>(status) & 0xFFF));
}
constexpr bool IsHttpStatusResult(HRESULT hr) {
  return (static_cast<uint32_t>(hr) & 0xFFFFF000u) == static_cast<uint32_t>(kHttpStatusBase);
}
constexpr int32_t HttpStatusOf(HRESULT hr) { return static_cast<int32_t>(static_cast<uint32_t>(hr) & 0xFFF); }

// The response header did not end within its bound.
constexpr HRESULT kHttpHeaderTooLong = static_cast<HRESULT>(0x80045001u);
// More redirects than the client follows.
constexpr HRESULT kHttpTooManyRedirects = static_cast<HRESULT>(0x80045002u);
// A redirect without a Location the client can follow (not http://).
constexpr HRESULT kHttpBadRedirect = static_cast<HRESULT>(0x80045003u);
// The server's answer is not an HTTP response.
constexpr HRESULT kHttpNotHttp = static_cast<HRESULT>(0x80045004u);
