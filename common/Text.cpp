/*
 * Small string helpers: printf into a std::string by measuring first, trimming by a set the caller
 * names, case mapping byte by byte, and splitting at blanks.
 */
#include "common/Text.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>

std::string StrPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // vsnprintf uses up a va_list, so a copy is kept for the second pass. The first pass, with no
    // buffer, only returns the length needed.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    // A zero or negative length (an empty result or a format error) gives an empty string. One
    // extra byte is sized for vsnprintf's terminating NUL, then cut off.
    if (length > 0) {
        text.resize(std::size_t(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(std::size_t(length));
    }
    va_end(again);
    return text;
}

std::string Trim(std::string_view text, std::string_view set) {
    const auto first = text.find_first_not_of(set);
    if (first == std::string_view::npos) return {};
    // For example, Trim("  ab ", " ") finds first 2 and last 3 and returns the 2 characters "ab".
    return std::string(text.substr(first, text.find_last_not_of(set) - first + 1));
}

std::string TrimEnd(std::string_view text, std::string_view set) {
    const auto last = text.find_last_not_of(set);
    return last == std::string_view::npos ? std::string() : std::string(text.substr(0, last + 1));
}

std::string UpperCase(std::string text) {
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string LowerCase(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string LowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

std::vector<std::string> SplitWords(std::string_view line) {
    constexpr std::string_view kBlanks = " \t\r\n\v\f";
    std::vector<std::string> words;
    for (std::size_t at = line.find_first_not_of(kBlanks); at != std::string_view::npos;
         at = line.find_first_not_of(kBlanks, at)) {
        // min turns npos (no blank after the last word) into the line's end. " a  bc" gives "a"
        // and "bc".
        const std::size_t end = std::min(line.find_first_of(kBlanks, at), line.size());
        words.emplace_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}
