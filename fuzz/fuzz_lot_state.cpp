// Feeds arbitrary bytes to the readers of a station's lot: the state file and the
// preview text. An accepted state describes a lot of at most 256 systems and writes a
// file that reads back to the same lot; a refusal says why. The preview's lines hold no
// line end and come back the same from the text a save writes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/SafeFile.h"
#include "factory/Lots.h"

namespace {
bool SameLot(const LotState& a, const LotState& b) {
    return a.remaining == b.remaining && a.next == b.next && a.lotCode == b.lotCode && a.lotName == b.lotName &&
           a.serials == b.serials;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size <= kLotStateFileSize) {  // the bounded read refuses a larger state file
        // A cut file is refused whole; the decoding is fuzzed on the input padded to the
        // record's size.
        std::vector<uint8_t> record(data, data + size);
        if (size != kLotStateFileSize && DecodeLotState(record).ok) std::abort();
        record.resize(kLotStateFileSize, 0);
        const LotStateDecode decoded = DecodeLotState(record);
        if (!decoded.ok) {
            if (decoded.error.empty()) std::abort();
        } else {
            const LotState& s = decoded.state;
            if (s.remaining < 0 || s.next < 1 || s.Counted() + s.remaining > kLotMaxSystems) std::abort();
            if (s.lotCode.size() >= kLotCodeField || s.lotName.size() >= kLotNameField) std::abort();
            for (int k = 0; k < s.Counted(); ++k) {
                if (s.serials[std::size_t(k)].size() >= kLotSerialField) std::abort();
                if (!s.serials[std::size_t(k)].empty() && !s.HasSerial(s.serials[std::size_t(k)])) std::abort();
            }
            const std::vector<uint8_t> written = EncodeLotState(s);
            if (written.size() != kLotStateFileSize) std::abort();
            const LotStateDecode back = DecodeLotState(written);
            if (!back.ok || !SameLot(back.state, s) || EncodeLotState(back.state) != written) std::abort();
        }
    }
    // The preview, as the bounded read hands it over.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> lines = SplitTextLines(text);
    std::string saved;
    for (const std::string& line : lines) {
        if (line.find('\n') != std::string::npos) std::abort();
        saved += line + "\r\n";
    }
    if (SplitTextLines(saved) != lines) std::abort();
    return 0;
}
