// tqrctl flash: the firmware update as the update window runs it, with the same checks.
#include <cstdio>
#include <iostream>
#include <string>

#include "cli/Cli.h"
#include "model/Connection.h"
#include "cli/ProgressPrinter.h"
#include "comm/Modbus.h"
#include "firmware/FlashProgram.h"

namespace {

// The window's texts break lines with "\n\r"; a terminal wants "\n".
std::string ForTerminal(std::string text) {
    // Each pass searches again from the start and replaces one "\n\r" with "\n". So "a\n\rb\n\r"
    // becomes "a\nb\n".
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

int Flash(CliContext& ctx, const FlashArgs& a) {
    if (ctx.node < 1) return ctx.UsageError("a firmware update needs a node of 1..127");
    FirmwareImage image;
    // The image is loaded and its size checked before the link is opened. A wrong size or an
    // unreadable file is a usage error and never touches the drive.
    switch (LoadFirmwareImage(a.image, image)) {
    case FirmwareLoad::Ok: break;
    case FirmwareLoad::WrongSize: return ctx.UsageError(std::string(kNotValidBinaryMessage) + " " + a.image);
    case FirmwareLoad::CannotRead: return ctx.UsageError("Unable to read " + a.image);
    }
    if (!ctx.OpenLink()) return kExitDrive;
    const uint8_t node = uint8_t(ctx.node);
    // One check reports three things: whether the drive answered, whether the image name suits its
    // firmware, and whether it is in its boot loader.
    const FlashTarget target = CheckFlashTarget(node, a.image);
    if (!target.reached) return ctx.DriveFailure(kFlashNoConnectionMessage);
    if (!target.nameSuits) {
        if (!a.force)
            return ctx.UsageError("The new firmware has not been designed for the target drive (it runs \"" +
                                  ShownDriveText(target.firmwareText.value_or("")) +
                                  "\"). Continuing could lead to an unusable drive: --force programs it anyway.");
        *ctx.err << "Warning: the image's name does not match the drive's firmware \""
                 << ShownDriveText(target.firmwareText.value_or("")) << "\" (--force).\n";
    }
    if (target.bootLoader) *ctx.out << "The drive is in its boot loader (no application firmware).\n";
    // The confirmation shows the checksum computed from the image, so it can be compared with the
    // one the drive reports afterwards.
    if (!ctx.Confirm("Program " + a.image + " (checksum " + ChecksumText(image.ChecksumWord()) + ") into node " +
                     std::to_string(ctx.node) + "? The drive stops working until the update has ended.")) {
        *ctx.err << "Not confirmed: nothing was sent.\n";
        return kExitDrive;
    }
    FlashRun run;
    {
        ProgressPrinter printer(*ctx.out);
        // The value of printer.Step is passed back to ProgramFlash on each progress step.
        run = ProgramFlash(node, image, {[&](int done, int total, const std::string& what) {
                                              return printer.Step(done, total, what);
                                          }});
    }
    if (!run.Ok()) return ctx.DriveFailure(ForTerminal(FlashFailureText(run)));
    *ctx.out << kFlashSuccessMessage;
    // The drive's checksum is printed only when the run obtained one.
    if (run.driveChecksum) *ctx.out << " The drive reports the checksum " << ChecksumText(*run.driveChecksum) << ".";
    *ctx.out << "\n";
    return kExitOk;
}

const CliRegistrar kFlash{"flash",
                          "program a firmware image into the drive and verify its checksum (asks; --yes in scripts)",
                          FlashArguments, Flash};

}  // namespace
