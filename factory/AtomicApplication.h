#pragma once
// Atomic applications: the drive's small stored program (object settings and a block
// of program code), kept by the factory in ".atobj" files, and its download.
//
// A file is checked whole before anything is sent: its header, its records (at most
// 512 with the end record, every register known to AtomicObjectTable and at most 4
// bytes large), and its 724 program bytes. A download therefore never stops half-way on
// a bad record.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/OperationProgress.h"
#include "drive/CalibrationRegisters.h"
#include "model/UserMessage.h"

// ---- the drive's atomic objects --------------------------------------------------------------

struct AtomicObject {
    uint16_t index = 0;
    uint16_t size = 0;  // bytes
};
constexpr int kAtomicObjectCount = 405;
extern const std::array<AtomicObject, kAtomicObjectCount> AtomicObjectTable;
// The table's entry for a register index; nothing when the drive has no such object.
std::optional<AtomicObject> FindAtomicObject(uint32_t index);

// ---- the file ---------------------------------------------------------------------------------

constexpr int kAtomicRecordBytes = 32;
constexpr int kAtomicMaxRecords = 512;  // the end record included
constexpr int kAtomicProgramBytes = 724;
constexpr int kAtomicProgramBytesSent = drive::kAtomicProgramBlocks * drive::kAtomicProgramBlockBytes;  // 704
constexpr int kAtomicHeaderLimit = 99;  // bytes of the header line, line feed included
constexpr uint32_t kAtomicEndMark = 0xFFFF;
constexpr uint32_t kAtomicSecondPassKind = 6;

struct AtomicRecord {
    uint32_t kind = 0;
    uint32_t endMark = 0;
    uint32_t index = 0;  // register index of the object to write
    uint32_t value = 0;
};

struct AtomicApplication {
    std::vector<AtomicRecord> records;  // the records before the end record
    std::array<uint8_t, kAtomicProgramBytes> program{};
};

constexpr const char* kAtomicTableMismatchMessage =
    "Atomic Objects Table not matching!. TQR Monitor Tool must be updated!";

struct AtomicLoad {
    std::optional<AtomicApplication> application;
    UserMessage refusal;  // why the file was refused (error icon)
};
// Checks and decodes a whole file's bytes.
AtomicLoad ParseAtomicApplication(std::span<const uint8_t> bytes);
// Reads the file (up to 31 attempts 100 ms apart while it cannot be opened) and parses it.
AtomicLoad LoadAtomicApplication(const std::string& path);

// The records in download order: every kind but 6 in file order, then kind 6 in file order.
std::vector<AtomicRecord> AtomicDownloadOrder(const std::vector<AtomicRecord>& records);

// ---- download ----------------------------------------------------------------------------------

// Progress units: one per record, and the fixed waits and program blocks after them.
constexpr int kAtomicDownloadFixedSteps = 60 * 2 + drive::kAtomicProgramBlocks * 32 + 20 * 2 + 50 * 2;
// Waits of a download, 16.2 s in all: before the records, after the store, the drive's
// loading time after the program context is selected, after each program block, before
// and after the restart.
constexpr int kAtomicWaitMs = 100;

struct AtomicDownloadResult {
    OperationEnd end = OperationEnd::Completed;
    bool ok = false;
    UserMessage message;   // failure, cancel or success text
    int recordsWritten = 0;
    int blocksWritten = 0;
    bool stored = false;
    bool restarted = false;  // the restart command went out
};
using AtomicWait = std::function<void(int ms)>;
// Ends the message of a failure after the store (the program blocks, the restart).
constexpr const char* kAtomicStoredWithoutProgramMessage =
    "The application's objects were written and stored in the drive, but its program was not: "
    "repeat the download.";
// Writes the records (each with its object's size), stores the parameters, sends the
// 11 program blocks and restarts the drive. Any failed write ends it: the drive is not
// stored or restarted after a failure. `wait` is LinkWaitMs unless a test gives its
// clock. Cancelling stops at the next exchange boundary.
AtomicDownloadResult DownloadAtomicApplication(uint8_t node, const AtomicApplication& application,
                                               const OperationProgress& progress = {},
                                               const AtomicWait& wait = {});
