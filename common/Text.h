#pragma once
// printf into a std::string, whatever its length.
#include <string>

std::string StrPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
