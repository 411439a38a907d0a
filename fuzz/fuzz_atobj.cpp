// Feeds arbitrary bytes to the atomic application loader: a file it accepts has at most
// 511 records before its end record, each naming an object of the drive's table of at
// most 4 bytes, so the download can never stop on a record.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "factory/AtomicApplication.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const AtomicLoad load = ParseAtomicApplication(std::span<const uint8_t>(data, size));
    if (!load.application) {
        if (load.refusal.text.empty()) std::abort();
        return 0;
    }
    const auto& records = load.application->records;
    if (records.size() >= std::size_t(kAtomicMaxRecords)) std::abort();
    for (const AtomicRecord& r : records) {
        const auto object = FindAtomicObject(r.index);
        if (!object || object->size > 4 || r.endMark == kAtomicEndMark) std::abort();
    }
    if (AtomicDownloadOrder(records).size() != records.size()) std::abort();
    return 0;
}
