/*
 * Creates and frees units that own a copy of their payload; a zero or negative length still gets a
 * one-byte buffer, so data is not null.
 */
#include "filter/queues/access_unit.h"

#include <cstring>

AccessUnit* NewAccessUnit(const uint8_t* payload, int32_t length) {
  auto* unit = new AccessUnit;
  const int32_t n = length > 0 ? length : 0;
  unit->data = new uint8_t[n > 0 ? n : 1];
  if (n > 0 && payload != nullptr) std::memcpy(unit->data, payload, static_cast<size_t>(n));
  unit->length = n;
  return unit;
}

void FreeAccessUnit(AccessUnit* unit) {
  if (unit == nullptr) return;
  delete[] unit->data;
  delete unit;
}
