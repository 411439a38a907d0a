// tqrctl flash: the firmware update as the update window runs it, with the same checks.
#include <cstdio>
#include <iostream>
#include <string>

#include "cli/Cli.h"
#include "comm/Modbus.h"
#include "comm/Platform.h"
#include "firmware/FlashProgram.h"

namespace {

// The window's texts break lines with "\n\r"; a terminal wants "\n".
std::string ForTerminal(std::string text) {
    for (std::size_t p; (p = text.find("\n\r")) != std::string::npos;) text.replace(p, 2, "\n");
    return text;
}

struct FlashArgs {
    std::string image;
    bool force = false;
};

void FlashArguments(CliCommand& cmd, FlashArgs& a) {
    cmd.Text("IMAGE", a.image, "firmware image file (.ebi, 57346 bytes)")->required();
    cmd.Flag("--force", a.force,
             "program an image whose name does not match the drive's firmware (the first 7 characters)");
}

// A bar redrawn in place on a terminal; elsewhere a line for each new status and every
// tenth of the way.
class FlashProgressPrinter {
public:
    explicit FlashProgressPrinter(std::ostream& out) : out_(out), terminal_(platform::StdoutIsTerminal()) {}
    ~FlashProgressPrinter() {
        if (terminal_ && drawn_) out_ << "\n" << std::flush;
    }
    bool Step(int done, int total, const std::string& what) {
        if (terminal_) {
            constexpr int kWidth = 40;
            const int filled = total > 0 ? done * kWidth / total : 0;
            out_ << "\r[" << std::string(std::size_t(filled), '#') << std::string(std::size_t(kWidth - filled), '.')
                 << "] " << done << "% " << what << "   " << std::flush;
            drawn_ = true;
        } else if (what != lastWhat_ || done / 10 != lastTenth_) {
            out_ << done << "% " << what << "\n" << std::flush;
        }
        lastWhat_ = what;
        lastTenth_ = done / 10;
        return true;
    }

private:
    std::ostream& out_;
    bool terminal_;
    bool drawn_ = false;
    std::string lastWhat_;
    int lastTenth_ = -1;
};

int Flash(CliContext& ctx, const FlashArgs& a) {
    if (ctx.node < 1) return ctx.UsageError("a firmware update needs a node of 1..127");
    FirmwareImage image;
    switch (LoadFirmwareImage(a.image, image)) {
    case FirmwareLoad::Ok: break;
    case FirmwareLoad::WrongSize: return ctx.UsageError(std::string(kNotValidBinaryMessage) + " " + a.image);
    case FirmwareLoad::CannotRead: return ctx.UsageError("Unable to read " + a.image);
    }
    if (!ctx.OpenLink()) return kExitDrive;
    const uint8_t node = uint8_t(ctx.node);
    const FlashTarget target = CheckFlashTarget(node, a.image);
    if (!target.reached) return ctx.DriveFailure(kFlashNoConnectionMessage);
    if (!target.nameSuits) {
        if (!a.force)
            return ctx.UsageError("The new firmware has not been designed for the target drive (it runs \"" +
                                  target.firmwareText.value_or("") +
                                  "\"). Continuing could lead to an unusable drive: --force programs it anyway.");
        *ctx.err << "Warning: the image's name does not match the drive's firmware \""
                 << target.firmwareText.value_or("") << "\" (--force).\n";
    }
    if (target.bootLoader) *ctx.out << "The drive is in its boot loader (no application firmware).\n";
    if (!ctx.Confirm("Program " + a.image + " (checksum " + ChecksumText(image.ChecksumWord()) + ") into node " +
                     std::to_string(ctx.node) + "? The drive stops working until the update has ended.")) {
        *ctx.err << "Not confirmed: nothing was sent.\n";
        return kExitDrive;
    }
    FlashRun run;
    {
        FlashProgressPrinter printer(*ctx.out);
        run = ProgramFlash(node, image, {[&](int done, int total, const std::string& what) {
                                              return printer.Step(done, total, what);
                                          }});
    }
    if (!run.Ok()) return ctx.DriveFailure(ForTerminal(FlashFailureText(run)));
    *ctx.out << kFlashSuccessMessage;
    if (run.driveChecksum) *ctx.out << " The drive reports the checksum " << ChecksumText(*run.driveChecksum) << ".";
    *ctx.out << "\n";
    return kExitOk;
}

const CliRegistrar kFlash{"flash",
                          "program a firmware image into the drive and verify its checksum (asks; --yes in scripts)",
                          FlashArguments, Flash};

}  // namespace
