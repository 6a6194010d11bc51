// The filter's fixed identifiers. These values are part of the module's
// contract with its hosts and registry: never change them.
#pragma once
#include "platform/com/guid.h"

// {5C0E9A31-7B4D-4E62-9F1A-3D8B6C2E7F01}
inline constexpr CLSID CLSID_PushSourceUdp = {
    0x5C0E9A31, 0x7B4D, 0x4E62, {0x9F, 0x1A, 0x3D, 0x8B, 0x6C, 0x2E, 0x7F, 0x01}};
// {5C0E9A32-7B4D-4E62-9F1A-3D8B6C2E7F01}
inline constexpr CLSID CLSID_UdpPropertyPage = {
    0x5C0E9A32, 0x7B4D, 0x4E62, {0x9F, 0x1A, 0x3D, 0x8B, 0x6C, 0x2E, 0x7F, 0x01}};
// {5C0E9A33-7B4D-4E62-9F1A-3D8B6C2E7F01}
inline constexpr IID IID_IUdpMulticastValue = {
    0x5C0E9A33, 0x7B4D, 0x4E62, {0x9F, 0x1A, 0x3D, 0x8B, 0x6C, 0x2E, 0x7F, 0x01}};
