// Moves the test process into a network namespace of its own, with loopback
// up, multicast on and 224.0.0.0/4 routed to it, so that multicast tests
// never reach a real network. Call before any thread or socket is made.
#pragma once
#include <string>

// Empty on success, otherwise why the namespace could not be made.
std::string EnterPrivateNetwork();
