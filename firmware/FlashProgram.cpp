/*
 * Runs one firmware update of the drive at a node as a fixed exchange sequence: a presence read,
 * the erase order and its result, block length and start address, each block followed by a program
 * order, the final order, then a wait for the restarted drive and a checksum compare. FlashSession
 * holds the node, image, progress callback and timing by reference and gathers every outcome in
 * one FlashRun, which each exit path returns. ProgramFlash refuses an unloaded image before any
 * exchange. CheckFlashTarget is a separate probe made before a run, and FlashFailureText turns a
 * failed run into the text to show.
 */
#include "firmware/FlashProgram.h"

#include <cstring>

#include "comm/LinkBusy.h"
#include "comm/Modbus.h"
#include "common/Clock.h"
#include "drive/Registers.h"
#include "model/Connection.h"

namespace {

// Appended to the failures that come after the erase, when the drive may no longer hold
// application firmware.
constexpr const char* kRunAgain = "The drive is in its boot loader: run the update again (it starts again from the erase).";

class FlashSession {
public:
    FlashSession(uint8_t node, const FirmwareImage& image, const OperationProgress& progress, const FlashTiming& timing)
        : node_(node), image_(image), progress_(progress), timing_(timing) {}

    // Returns at the first failing step, so run_.requests and run_.blocksProgrammed show how far
    // it got. total is the image size in bytes (words up to lastWordIndex, two bytes each), and
    // step is the byte distance between gauge units: e.g. 4096 words give total 8192 and step 81.
    FlashRun Run() {
        LinkBusyGuard busy;
        // Offline, the erase result is not compared and Verify is skipped.
        const bool offline = Link().offline != 0;
        const int total = (image_.lastWordIndex + 1) * 2;
        const int step = total / kFlashProgressUnits;

        // A cancel here or at the next report ends as Cancelled, because flashTouched is still
        // false and nothing has been written.
        if (!Report(0, kFlashConnecting)) return Cancel();
        // Presence check: a failed read ends the run before the drive is changed.
        if (!Read(drive::kRegFlashControl)) return Fail("The drive did not answer: nothing was changed.");
        if (!Report(0, kFlashClearing)) return Cancel();

        // Set before the erase order goes out, so Report stops honouring cancels from here on,
        // even if that order itself fails.
        run_.flashTouched = true;
        // From the erase on, a Cancel or F10 must not cut the programming short: the
        // drive would be left without firmware.
        LinkCancelShield uncut;
        if (!Order(drive::kFlashOrderErase))
            return Fail(std::string("The drive did not confirm the erase order. ") + kRunAgain);
        if (!Read(drive::kRegFlashEraseResult)) return Fail(std::string("The erase result could not be read. ") + kRunAgain);
        // lastValue holds the register just read.
        const uint16_t erase = uint16_t(Link().lastValue);
        if (!offline && erase != drive::kFlashEraseDone) {
            run_.result = FlashResult::EraseNotConfirmed;
            run_.detail = "The drive did not confirm the erase (result " + ChecksumText(erase) + "H): no block was sent.";
            return run_;
        }
        // Every block but the last uses the full buffer length set here.
        if (!Write(drive::kRegFlashBlockLength, drive::kFlashBufferRegisters)) return Fail(kRunAgain);
        const uint32_t start = 0;
        if (!Write32(drive::kRegFlashStartAddress, start)) return Fail(kRunAgain);

        int offset = 0;
        int mark = 0;
        int units = 0;
        constexpr int kBlockBytes = 2 * drive::kFlashBufferRegisters;
        // The strict comparison always leaves at least one byte for the closing block. With 32
        // buffer registers (64-byte blocks), a total of 200 sends blocks at offsets 0, 64 and 128
        // here and leaves 8 bytes at offset 192 for the closing block; a total of 128 sends one
        // block here and the second, full one after the loop.
        while (total - offset > kBlockBytes) {
            if (offline) Wait(timing_.offlineBlockWaitMs);
            if (!Block(offset) || !Order(drive::kFlashOrderProgram)) return BlockFailed(offset);
            ++run_.blocksProgrammed;
            offset += kBlockBytes;
            // One gauge unit per step bytes sent. With step 81 and 64-byte blocks: offset 64
            // passes mark 0 and gives unit 1 (mark becomes 81), offset 128 gives unit 2 (mark
            // 162), offset 192 gives unit 3, and so on.
            if (offset > mark) {
                mark += step;
                Report(++units, kFlashProgramming);
            }
        }
        // The last block always goes out whole; only its length tells the drive how much
        // of it to take.
        if (!Write(drive::kRegFlashBlockLength, uint16_t((total - offset) / 2)) || !Block(offset) ||
            !Order(drive::kFlashOrderProgram))
            return BlockFailed(offset);
        // A completed run counts the loop's blocks plus this closing one.
        ++run_.blocksProgrammed;
        // The final order makes the drive restart; a failure here leaves the new firmware
        // unverified.
        if (!Order(drive::kFlashOrderFinal))
            return Fail(std::string("The drive did not confirm the final order: the new firmware is not verified. ") +
                        kRunAgain);
        // The gauge is set full before verifying, both online and offline.
        Report(kFlashProgressUnits, kFlashVerifying);
        // Offline ends as Done without a checksum read, so driveChecksum stays empty.
        if (offline) {
            run_.result = FlashResult::Done;
            return run_;
        }
        return Verify();
    }

private:
    // A false answer cancels only while flashTouched is false; afterwards it is recorded in
    // cancelRefused and the run goes on.
    bool Report(int units, const char* what) {
        if (progress_.Step(units, kFlashProgressUnits, what)) return true;
        if (!run_.flashTouched) return false;
        run_.cancelRefused = true;  // the flash is half written: stopping now helps no one
        return true;
    }
    // Waits of zero or less return at once; a timing_.wait function, when set, is used instead of
    // LinkWaitMs.
    void Wait(int ms) {
        if (ms <= 0) return;
        if (timing_.wait) {
            timing_.wait(ms);
        } else {
            LinkWaitMs(ms);
        }
    }
    // Each exchange helper counts one request, whether or not it succeeds, and takes a zero return
    // as success.
    bool Read(uint16_t reg) {
        ++run_.requests;
        return ReadObject(node_, reg, 1) == 0;
    }
    bool Write(uint16_t reg, uint16_t value) {
        ++run_.requests;
        return WriteObject(node_, reg, 1, &value) == 0;
    }
    // Sends the value as two registers taken from its in-memory bytes.
    bool Write32(uint16_t reg, uint32_t value) {
        ++run_.requests;
        return WriteObject(node_, reg, 2, &value) == 0;
    }
    // Writes a full buffer's worth of image bytes from offset, so image_.bytes must hold that many
    // bytes past every offset used.
    bool Block(int offset) {
        ++run_.requests;
        return WriteObject(node_, drive::kRegFlashBuffer, drive::kFlashBufferRegisters, &image_.bytes[std::size_t(offset)]) == 0;
    }
    // The flash orders are in the order table: the engine sends each once (a second
    // program order would program the block again one block further on).
    bool Order(uint16_t order) { return Write(drive::kRegFlashControl, order); }

    // Reached only before the erase, so the text can say that the drive was not changed.
    FlashRun Cancel() {
        run_.result = FlashResult::Cancelled;
        run_.end = OperationEnd::Cancelled;
        run_.detail = "Cancelled: the drive was not changed.";
        return run_;
    }
    // Marks a link failure. When the link looks dead, the end becomes ConnectionLost and the
    // lost-link text comes before the detail, on its own line.
    FlashRun Fail(std::string detail) {
        run_.result = FlashResult::LinkFailure;
        if (LinkSeemsDead(Link())) {
            run_.end = OperationEnd::ConnectionLost;
            detail = LinkLostText(Link(), SerialPort()) + "\n" + detail;
        }
        run_.detail = std::move(detail);
        return run_;
    }
    // Names the failed block's start against the image size, e.g. "Programming stopped at byte 192
    // of 200."
    FlashRun BlockFailed(int offset) {
        return Fail("Programming stopped at byte " + std::to_string(offset) + " of " +
                    std::to_string((image_.lastWordIndex + 1) * 2) + ". " + kRunAgain);
    }

    // The drive restarts after the final order. Ask for its checksum until it answers.
    FlashRun Verify() {
        // The restart wait comes first. Checksum reads then repeat every comeBackRetryMs until one
        // succeeds or comeBackMs have passed since this point; with the defaults, that is a 1 s
        // pause and then about 30 reads over 15 s.
        Wait(timing_.restartWaitMs);
        const int64_t giveUpUs = clk::NowUs() + int64_t(timing_.comeBackMs) * 1000;
        for (;;) {
            if (ReadObject(node_, drive::kRegFirmwareChecksum, 1) == 0) break;
            if (clk::NowUs() >= giveUpUs) {
                run_.result = FlashResult::NotVerified;
                run_.detail = "The drive did not answer after the update: the new firmware could not be verified. "
                              "Switch the drive off and on, then check its firmware checksum or run the update again.";
                return run_;
            }
            Wait(timing_.comeBackRetryMs);
        }
        // The successful read left the checksum in lastValue; it is kept in driveChecksum even
        // when it does not match.
        const uint16_t read = uint16_t(Link().lastValue);
        run_.driveChecksum = read;
        const uint16_t expected = image_.ChecksumWord();
        if (read != expected) {
            run_.result = FlashResult::NotVerified;
            run_.detail = "The drive reports the firmware checksum " + ChecksumText(read) + ", the image's is " +
                          ChecksumText(expected) + ": the drive does not hold this firmware. Run the update again.";
            return run_;
        }
        // A matching checksum is still refused when the status shows the no-application bit; if
        // the status read fails, the result stays Done.
        if (ReadObject(node_, drive::kRegStatus, 2) == 0 && (Link().lastValue & drive::kStatusNoAppFirmware)) {
            run_.result = FlashResult::NotVerified;
            run_.detail = std::string("The drive did not start the new firmware. ") + kRunAgain;
            return run_;
        }
        run_.result = FlashResult::Done;
        return run_;
    }

    uint8_t node_;
    // These references must outlive the session; ProgramFlash creates the session and runs it in
    // one expression.
    const FirmwareImage& image_;
    const OperationProgress& progress_;
    const FlashTiming& timing_;
    FlashRun run_;
};

}  // namespace

// An unloaded image returns a FlashRun with its default LinkFailure result, and no exchange is
// made.
FlashRun ProgramFlash(uint8_t node, const FirmwareImage& image, const OperationProgress& progress,
                      const FlashTiming& timing) {
    if (!image.Loaded()) {
        FlashRun run;
        run.detail = "No firmware image is loaded.";
        return run;
    }
    return FlashSession(node, image, progress, timing).Run();
}

// An empty detail gives the window's message alone; otherwise the detail follows on a new line.
std::string FlashFailureText(const FlashRun& run) {
    if (run.detail.empty()) return kFlashErrorMessage;
    return std::string(kFlashErrorMessage) + "\n\r" + run.detail;
}

// Each failed read returns what was found so far. An unreadable status leaves reached false; a
// boot loader or unreadable text leaves nameSuits true, so the name check does not block the run.
FlashTarget CheckFlashTarget(uint8_t node, const std::string& imagePath) {
    FlashTarget t;
    if (ReadObject(node, drive::kRegStatus, 2) != 0) return t;
    t.reached = true;
    // The status is also stored in the global DriveStatus.
    DriveStatus = Link().lastValue;
    t.bootLoader = (DriveStatus & drive::kStatusNoAppFirmware) != 0;
    if (t.bootLoader) return t;
    if (ReadObject(node, drive::kRegFirmwareText, drive::kFirmwareTextRegisters) != 0) return t;
    const auto* data = reinterpret_cast<const char*>(Link().dataArea.data());
    // The text ends at its first zero byte and is never longer than the registers read, at two
    // bytes each.
    t.firmwareText = std::string(data, strnlen(data, 2 * drive::kFirmwareTextRegisters));
    t.nameChecked = true;
    t.nameSuits = FirmwareNameSuitsDrive(imagePath, *t.firmwareText);
    return t;
}
