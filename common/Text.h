#pragma once
// Small text helpers the core shares: printf into a std::string, trimming, case and words.
#include <string>
#include <string_view>
#include <vector>

std::string StrPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// `text` without the characters of `set` at either end (empty when nothing else is in it).
// Each reader says which blanks it takes off, e.g. Trim(line, " \t\r").
std::string Trim(std::string_view text, std::string_view set);
// `text` without the characters of `set` at its end.
std::string TrimEnd(std::string_view text, std::string_view set);

// Each byte through std::toupper / std::tolower, i.e. as the C library's current locale
// sees it (the desktop tool runs in the user's locale).
std::string UpperCase(std::string text);
std::string LowerCase(std::string text);
// Only the letters A-Z made lower case, whatever the locale.
std::string LowerAscii(std::string text);

// The words of `line`, split at blanks (space, tab, CR, LF, vertical tab, form feed).
std::vector<std::string> SplitWords(std::string_view line);
