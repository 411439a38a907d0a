#pragma once
// The link options tqrmon takes on its command line, as tqrctl spells them, so that a
// shortcut or a script can start the tool on a given drive:
//   tqrmon --port /dev/ttyUSB0 --baud 19200 --format 8E1 --node 5 --start --connect
// They overlay the saved settings for this run (and are saved with them on Start/Exit,
// as a choice made in the setup dialog would be).
#include <optional>
#include <string>

#include "comm/CommSettings.h"

enum class LinkOptionResult { NotALinkOption, Applied, Bad };

// `option` is the name ("--port"), `value` the next argument (nullptr when there is
// none). On Bad, `error` says why ("--baud: the bit rate must be ...").
LinkOptionResult ApplyLinkOption(const std::string& option, const char* value, CommSettings& settings,
                                 std::string& error);

// A node number in decimal, or hexadecimal with 0x or a trailing H; never octal.
std::optional<int> ParseNodeNumber(const std::string& text);
