// Asking an HTTP server once more why it sent no stream: the status line of
// a plain GET, for the command's error message.
#pragma once
#include <optional>
#include <string>

// "404 Not Found", or nothing when the server cannot be reached or answers
// nothing readable within the time-out.
std::optional<std::string> FetchHttpStatus(const std::string& location, int timeoutMs = 2000);

// The location without the user information of a URL, for messages.
std::string RedactLocation(const std::string& location);
