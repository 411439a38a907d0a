#pragma once
// A message a drive operation wants shown: the core returns these, a window shows them
// as message boxes and the command line prints them.
#include <string>

enum class MessageIcon { None, Information, Warning, Error, Question };

struct UserMessage {
    std::string text;
    std::string title;  // "System Message", "Warning Message", ...
    MessageIcon icon = MessageIcon::Information;
};
