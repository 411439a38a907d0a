// Feeds arbitrary text to the access-codes file reader (TQR_CODES.CFG): whatever the
// file holds, every quick entry can be checked against a code without harm, and the
// text a save would write reads back to the same table.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/AccessCodes.h"

namespace {
bool SameEntries(const AccessCodeTable& a, const AccessCodeTable& b) {
    for (int i = 0; i < kAccessCodeCount; ++i) {
        const auto& x = a.Entry(AccessCode(i));
        const auto& y = b.Entry(AccessCode(i));
        if (x.salt != y.salt || x.hash != y.hash || x.pwhash != y.pwhash) return false;
    }
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const AccessCodeTable table = ParseAccessCodes(std::string(reinterpret_cast<const char*>(data), size));
    // The quick entries the file gave: an Argon2id check costs what the file says (up to
    // the limits the reader accepts), far too slow for a fuzzer, and an entry the file
    // left as built in is the same for every input: checked once.
    static const AccessCodeTable builtIn;
    static const bool builtInChecked = [] {
        for (int i = 0; i < kAccessCodeCount; ++i) (void)builtIn.Matches(AccessCode(i), "1234");
        return true;
    }();
    (void)builtInChecked;
    for (int i = 0; i < kAccessCodeCount; ++i) {
        const AccessCodeEntry& e = table.Entry(AccessCode(i));
        const AccessCodeEntry& b = builtIn.Entry(AccessCode(i));
        if (e.Legacy() && (e.salt != b.salt || e.hash != b.hash)) (void)table.Matches(AccessCode(i), "1234");
    }
    if (!SameEntries(ParseAccessCodes(FormatAccessCodes(table)), table)) std::abort();
    return 0;
}
