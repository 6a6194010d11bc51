// Dialog and string resources as data: a module hands its table of resources
// to the dialog layer, which builds windows from the dialog templates.
#pragma once
#include <cstdint>

#include "platform/win32/types.h"

enum class ControlKind : uint8_t { Static, Edit, CheckBox, IpAddress };

// Edit style: only digits may be typed.
constexpr DWORD ES_NUMBER = 0x2000;

// One control of a dialog template; position and size in dialog units.
struct ControlTemplate {
  int id;  // -1 for controls the code never addresses (static labels)
  ControlKind kind;
  const WCHAR* text;  // label, or null
  int16_t x, y, cx, cy;
  bool enabled;
  DWORD style;
};

struct DialogTemplate {
  int id;
  const WCHAR* caption;
  int16_t cx, cy;  // dialog units
  const WCHAR* fontFace;
  int pointSize;
  int controlCount;
  const ControlTemplate* controls;
};

struct StringResource {
  int id;
  const WCHAR* text;
};

struct ResourceTable {
  int dialogCount;
  const DialogTemplate* dialogs;
  int stringCount;
  const StringResource* strings;
};

const DialogTemplate* FindDialogResource(const ResourceTable* resources, int id);
// Copies string resource `id` with its terminator, truncated to `size`
// units; returns the units copied without the terminator, 0 when unknown.
int LoadStringW(const ResourceTable* resources, int id, WCHAR* buffer, int size);
const WCHAR* FindStringResource(const ResourceTable* resources, int id);

// Dialog units to pixels for the 8-point dialog font: a horizontal unit is a
// quarter and a vertical unit an eighth of the font's average character cell
// (6 x 13 pixels at 96 dots per inch).
constexpr int DialogUnitsToPixelsX(int units) { return (units * 6 + 2) / 4; }
constexpr int DialogUnitsToPixelsY(int units) { return (units * 13 + 4) / 8; }
