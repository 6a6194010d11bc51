// Short names of the filter's graph events and of the platform's, for the
// events file and messages.
#pragma once
#include <cstdint>

// "analysis-done", "continuity-break", ...; "complete" for EC_COMPLETE;
// "unknown" for any other code.
const char* EventName(int32_t code);
