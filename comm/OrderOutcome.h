#pragma once
// What to tell the user after a failed exchange: the caller's own text, or, when the
// exchange was an order whose reply was lost, that its outcome is unknown, with what the
// drive's state shows (read back where the drive keeps a trace of the order).
#include <cstdint>
#include <string>

// `usual` ("Unable send command!") unless the last exchange left an order's outcome
// unknown. Reads the drive's evidence of the order then (one exchange).
std::string ExchangeFailureText(const std::string& usual, uint8_t node);
