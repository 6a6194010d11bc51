// Words for why a source failed, and locations fit to be shown.
#pragma once
#include <string>

#include "platform/com/hresult.h"

// What a failure result of the source says, in a few words: "connection
// refused", "host not found", "the HTTP server answered 404 Not Found".
std::string InputFailureText(HRESULT reason);

// The location without the user information of a URL, for messages.
std::string RedactLocation(const std::string& location);
