/*
 * Linear searches of a module's resource table by id: the first match wins, a null table finds
 * nothing, and the pointers returned are the table's own.
 */
#include "platform/ui/resources.h"

#include <algorithm>

const DialogTemplate* FindDialogResource(const ResourceTable* resources, int id) {
  if (resources == nullptr) return nullptr;
  for (int i = 0; i < resources->dialogCount; ++i) {
    if (resources->dialogs[i].id == id) return &resources->dialogs[i];
  }
  return nullptr;
}

const WCHAR* FindStringResource(const ResourceTable* resources, int id) {
  if (resources == nullptr) return nullptr;
  for (int i = 0; i < resources->stringCount; ++i) {
    if (resources->strings[i].id == id) return resources->strings[i].text;
  }
  return nullptr;
}

int LoadStringW(const ResourceTable* resources, int id, WCHAR* buffer, int size) {
  const WCHAR* text = FindStringResource(resources, id);
  if (buffer == nullptr || size <= 0) return 0;
  buffer[0] = 0;
  if (text == nullptr) return 0;
  int n = 0;
  // Stops at size - 1 to leave room for the terminator: with size 4, "Apply" becomes "App" and 3
  // is returned.
  while (text[n] != 0 && n < size - 1) {
    buffer[n] = text[n];
    ++n;
  }
  buffer[n] = 0;
  return n;
}
