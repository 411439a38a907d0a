/*
 * Runs one final customization of a drive and keeps the lot of systems it belongs to. A run checks
 * the locations and operator name, starts or resumes the lot and asks for the serial and code. It
 * then reflashes the firmware, applies the setup folder's files, checks the DIP switches, writes
 * node and bit rate, resets the drive and appends a certification record. Host callbacks are
 * optional and reached through wrappers with defaults. s_.error carries the last failure number,
 * and a nonzero value at FinishRun makes the run unsuccessful. Cancel is asked only between steps,
 * and is refused from the flash erase until programming ends.
 */
#include "factory/FinalCustomization.h"

#include <algorithm>
#include <cstdio>

#include "comm/LinkBusy.h"
#include "comm/Modbus.h"
#include "common/SafeFile.h"
#include "config/ObjectsConfig.h"
#include "drive/OperateRegisters.h"
#include "drive/Registers.h"
#include "factory/AtomicApplication.h"
#include "factory/DiagBlocks.h"
#include "firmware/FirmwareImage.h"
#include "firmware/FlashProgram.h"
#include "model/CommandsStructure.h"
#include "model/ConfigurationFile.h"
#include "model/Connection.h"
#include "model/ObjectDictionary.h"

namespace err = customization_error;

namespace {

constexpr const char* kFirmwareMismatchText =
    "Stored Firmware do not match! Check firmware name / showed version consistency!";
constexpr const char* kSendConfigurationText =
    "Problem encountered sending the configuration file! Check firmware/config file compatibility!";
constexpr const char* kWorkingCycleText = "Problem encountered setting drive working cycle! Check drive connection!";
constexpr const char* kStoreText = "Problem encountered storing parameter in NVRAM! Check drive connection!";
constexpr const char* kNoAtomicText = "Atomic Application not found! Should be downloaded at least a NoProg application!";
constexpr const char* kTelemetryText = "Unable to reset telemetry!";

// Working cycle values written to kRegWorkingCycle for kCodeCommandsAndCycle33 and kCodeCycle385.
constexpr int kWorkingCycleIndexing = 33;
constexpr int kWorkingCycle385 = 385;

// Small setup files (Info.txt, Dips.txt, Baud_Id.txt).
constexpr ReadFileLimits kSetupFileLimits{.maxBytes = 64 * 1024, .maxLineChars = 4096};

// {"a","b"} gives "a, b", and an empty list gives an empty string.
std::string Join(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
    return text;
}

// Eight upper-case hex digits, zero-padded: 0x1A gives "0000001A".
std::string Hex8(uint32_t v) {
    char text[12];
    std::snprintf(text, sizeof text, "%08X", v);
    return text;
}

// Four upper-case hex digits, zero-padded: 0x1A gives "001A".
std::string Hex4(uint16_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", v);
    return text;
}

// A fixed wait is cut into slices so that a Cancel is seen within one of them.
constexpr int kWaitSliceMs = 100;

// One run: the host's callbacks with their defaults, and the steps.
class Procedure {
public:
    // Holds references only, so the session and host must outlive the Procedure. Each public entry
    // point makes a fresh one, so run_ and the cancel state start empty.
    Procedure(CustomizationSession& s, const CustomizationHost& h) : s_(s), h_(h) {}

    CustomizationRun Run();

    // Shared with ResumeLot / FinishLot.
    void Message(const std::string& text, MessageIcon icon) const {
        if (h_.message) h_.message(text, icon);
    }
    void Phase(const std::string& text) const {
        if (h_.phase) h_.phase(text);
    }
    // Without a host wait, the link's own millisecond wait is used.
    void Wait(int ms) const { h_.wait ? h_.wait(ms) : LinkWaitMs(ms); }
    void LotChanged() const {
        if (h_.lotChanged) h_.lotChanged(s_);
    }
    bool FinishLot();

private:
    // With no ask callback there is no answer, which every caller treats as the operator backing
    // out.
    std::optional<std::string> Ask(const std::string& title, const std::string& prompt, const std::string& initial) const {
        return h_.ask ? h_.ask(title, prompt, initial) : std::nullopt;
    }
    void FileShown(const std::string& name, const std::string& checksum) const {
        if (h_.fileShown) h_.fileShown(name, checksum);
    }
    void Busy(bool busy) const {
        if (h_.busy) h_.busy(busy);
    }
    void Poll(bool running) const {
        if (h_.pollTimer) h_.pollTimer(running);
    }
    void CancelAllowed(bool allowed) const {
        if (h_.cancelAllowed) h_.cancelAllowed(allowed);
    }
    LocalDate Today() const { return h_.today ? h_.today() : ::Today(); }

    // Progress for the host; the last values also serve the checks between steps.
    bool Step(int done, int total, const std::string& what) {
        lastDone_ = done;
        lastTotal_ = total;
        return h_.progress.Step(done, total, what);
    }
    // Downloads report through Step, so lastDone_ and lastTotal_ follow them for the cancel checks
    // that come later.
    OperationProgress Progress() {
        OperationProgress p;
        p.report = [this](int done, int total, const std::string& what) { return Step(done, total, what); };
        return p;
    }
    // Has the operator asked to stop? Asked only where stopping leaves the drive in a
    // known state; `at` names that point in the message and the record.
    bool CancelRequested(const std::string& at) {
        // Once a stop is seen it sticks: later checks return true without asking the host again.
        if (cancelled_) return true;
        // Re-sends the last progress values with `at` as the text, so asking does not move the
        // bar.
        if (Step(lastDone_, lastTotal_, at)) return false;
        cancelled_ = true;
        cancelledAt_ = at;
        return true;
    }
    // A fixed wait that a Cancel cuts short (false then).
    bool Pause(int ms, const std::string& at) {
        // The last slice may be short: 250 ms gives waits of 100, 100 and 50. A zero or negative
        // time waits nothing and returns true.
        for (int left = ms; left > 0; left -= kWaitSliceMs) {
            Wait(std::min(left, kWaitSliceMs));
            if (CancelRequested(at)) return false;
        }
        return true;
    }

    bool RefusedField(const std::string& field, const std::string& text) const;
    bool StartLot();
    bool AskSerialAndCode();
    bool ReprogramDrive();
    bool FlashDrive(const FirmwareImage& image);
    bool Setup();
    bool SendConfiguration(const FoundEntry& cfg);
    void CheckDipSwitches();
    void WriteNodeAndBitRate();
    void FinishRun();
    void CountInLot();
    bool Stop();
    // A failure once the drive is being changed: said, the window restored, recorded.
    bool Failure(int error, const std::string& text);
    bool AppendRecord();
    void ReportSetupFiles();
    // A setup step failed: its message and number (the last one stays).
    void SetupFailure(int error, const std::string& text, MessageIcon icon, bool restartPoll = true) {
        Message(text, icon);
        if (restartPoll) Poll(true);
        s_.error = error;
    }

    CustomizationSession& s_;
    const CustomizationHost& h_;
    CustomizationRun run_;
    CustomizationCode code_;
    // Set by ReprogramDrive. CheckDipSwitches runs only after ReprogramDrive succeeded, so board_
    // is set by then.
    const BoardInfo* board_ = nullptr;
    std::string setupFolder_;
    FoundEntry dipsFile_, baudIdFile_;
    // True once a setup folder was found; only then are the applied setup files reported to the
    // host.
    bool setupReached_ = false;
    uint8_t node_ = 1;
    int lastDone_ = 0, lastTotal_ = 100;
    bool cancelled_ = false;
    std::string cancelledAt_;
    // Set when the erase is about to go out. It chooses the Stop message and keeps Cancel off for
    // the rest of the flash.
    bool flashTouched_ = false;
};

// Texts that go into the record must keep it whole.
bool Procedure::RefusedField(const std::string& field, const std::string& text) const {
    // The refusal's text is shown with the abort, and no record is appended.
    const auto refusal = RecordFieldRefusal(field, text);
    if (refusal) Message(*refusal + " Procedure Aborted!", MessageIcon::Error);
    return refusal.has_value();
}

// Finishes any pending completed lot first and refuses to start if that fails. Then it loops until
// a lot is in progress, asking for its size each time. A size above kLotMaxSystems is refused with
// a message, while zero or unparsable input is asked again silently. next stays 0 until
// AskSerialAndCode sees the first code.
bool Procedure::StartLot() {
    // A completed lot is delivered and printed before another one starts.
    if (s_.lotPending && !FinishLot()) return false;
    while (!s_.lot.InProgress()) {
        // Each attempt starts with an empty serial list and no started flag.
        s_.lot.serials.fill({});
        s_.lot.lotStarted = false;
        const auto text = Ask("Lot Systems Number", "Insert number of systems to be customized: ", "1");
        if (!text) return false;  // the operator backs out before anything started
        // Only a whole number: "1O" is not a lot of 1, nor "12abc" one of 12.
        const int n = ParseLotSize(*text).value_or(0);
        if (n > kLotMaxSystems) {
            Message("Lot System Number too high, maximum 256!", MessageIcon::Error);
            continue;
        }
        if (n <= 0) continue;
        std::string name, error;
        if (CreateLot(s_.locations.lotsFolder, Today(), name, error) != CreateLotResult::Created) {
            Message("Unable to store delivery Lot File! Check Network Connection! Procedure Aborted!\n" + error,
                    MessageIcon::Error);
            // The lot is left with nothing remaining, and the run ends before any drive exchange.
            s_.lot.remaining = 0;
            return false;
        }
        s_.lot.remaining = n;
        s_.lot.next = 0;
        s_.lot.lotName = name;
        s_.lot.lotStarted = true;
        // Stays reserved for ReleaseUnusedLot until the first system is counted.
        s_.reservedLot = name;
        s_.lotPreview = LotHeader(name, n, LocalDateText(), s_.operatorName);
        LotChanged();
    }
    return true;
}

bool Procedure::AskSerialAndCode() {
    // Cleared first, so a run that stops here does not carry the previous serial.
    s_.texts.systemSerial.clear();
    const auto serial = Ask("System Serial Number", "Insert System SN (Not Board SN): ", "");
    if (!serial) return false;
    if (RefusedField("System Serial Number", *serial)) return false;
    // Kept before the length check, so the texts hold what was typed.
    s_.texts.systemSerial = *serial;
    if (serial->size() != kSystemSerialLength) {
        Message("System Serial Number not valid! Procedure Aborted!", MessageIcon::Error);
        return false;
    }
    // A serial already in the lot is still customized but is not counted again, because CountInLot
    // checks this flag.
    s_.lot.duplicate = s_.lot.HasSerial(*serial);

    const auto codeText = Ask("Final Customization", "Insert Final Customization Code: ", "");
    if (!codeText) return false;
    if (RefusedField("Customization Code", *codeText)) return false;
    s_.texts.customizationCode = *codeText;
    FileShown("<< Unknown >>", "0000");
    if (h_.progress.report) Step(0, 100, "");
    // Uses the host's node, or 1, and sets it on the link before any exchange.
    node_ = h_.node ? h_.node() : 1;
    Link().nodeId = node_;
    const auto code = ParseCustomizationCode(*codeText);
    if (!code) {
        Message("Customization Code not valid! Procedure Aborted!", MessageIcon::Error);
        return false;
    }
    if (!CodeNumberAccepted(code->codeNumber)) {
        Message("Wrong Customization Code! Must be C4xx or C2xx!!! Procedure Aborted!", MessageIcon::Error);
        return false;
    }
    // The first system of a fresh lot fixes the lot's code and makes next 1. Later systems must
    // give exactly the same text.
    if (s_.lot.lotStarted) {
        s_.lot.next = 1;
        s_.lot.lotCode = *codeText;
        s_.lot.lotStarted = false;
        LotChanged();
    } else if (s_.lot.InProgress() && *codeText != s_.lot.lotCode) {
        Message("Customization Code is different than Lot Customization Code! Procedure Aborted!", MessageIcon::Error);
        return false;
    }
    code_ = *code;
    s_.codeNumber = code->codeNumber;
    // This code number also asks for a further serial, which must begin with a fixed
    // five-character prefix.
    if (code->codeNumber == kCodeMorskSerial) {
        s_.texts.morskSerial.clear();
        const auto morsk = Ask("Morsk Serial Number", "Insert Morsk Serial Number: ", "");
        if (!morsk) return false;
        if (RefusedField("Morsk Serial Number", *morsk)) return false;
        s_.texts.morskSerial = *morsk;
        if (morsk->compare(0, 5, "M7094") != 0) {
            Message("Morsk Serial Number not valid! Procedure Aborted!", MessageIcon::Error);
            return false;
        }
    }
    return true;
}

// The run ends where the operator stopped it: not certified, not counted, the
// end-test marker left alone. Its record (once the board is known) says so.
bool Procedure::Stop() {
    // Returns false so callers can end with "return Stop()". A record is appended only once the
    // board serial is known, that is, after ReprogramDrive has read it.
    s_.error = err::kCancelled;
    run_.cancelled = true;
    const std::string text =
        flashTouched_ ? "Customization Procedure cancelled at \"" + cancelledAt_ +
                            "\"! The system is not certified: run the customization again."
                      : "Customization Procedure cancelled before the flash! The drive was not changed.";
    Message(text, MessageIcon::Warning);
    Busy(false);
    Phase("Customization Procedure cancelled");
    if (!s_.texts.boardSerial.empty()) AppendRecord();
    Poll(true);
    return false;
}

bool Procedure::Failure(int error, const std::string& text) {
    // Used once the drive is busy and polling is stopped: both are restored, and a record is
    // always appended.
    Message(text, MessageIcon::Error);
    Busy(false);
    Poll(true);
    s_.error = error;
    AppendRecord();
    return false;
}

// The flash erase, the blocks and the final order: no Cancel from the erase on.
bool Procedure::FlashDrive(const FirmwareImage& image) {
    Phase("Downloading Firmware");
    FlashTiming timing;
    timing.wait = h_.wait;
    OperationProgress progress;
    // Before the erase the host's answer can cancel. The step named kFlashClearing is the last one
    // that can; from then on, each step is passed on and true is returned whatever the host says.
    progress.report = [this](int done, int total, const std::string& what) {
        if (flashTouched_) {
            Step(done, total, what);  // a Cancel now would leave half a flash: not asked
            return true;
        }
        if (!Step(done, total, what)) return false;
        if (std::string(what) == kFlashClearing) {
            // The erase goes out after this step.
            flashTouched_ = true;
            CancelAllowed(false);
        }
        return true;
    };
    const FlashRun flash = ProgramFlash(node_, image, progress, timing);
    // Cancel is given back only if it was taken away.
    if (flashTouched_) CancelAllowed(true);
    // Recorded as cancelled at the download. Stop chooses its text from whether the erase was
    // reached.
    if (flash.result == FlashResult::Cancelled) {
        cancelled_ = true;
        cancelledAt_ = "Downloading Firmware";
        return Stop();
    }
    if (!flash.Ok()) return Failure(err::kFlash, "Unable to Download Firmware! Procedure Aborted!\n" + flash.detail);
    return true;
}

// Board check, boot loader check, flashing, telemetry reset and default parameters.
// False when the run ends (its record, when it needs one, is already appended).
bool Procedure::ReprogramDrive() {
    // Like Failure, but leaves busy and polling alone, since neither has been changed at these
    // points.
    auto fatal = [&](int error, const std::string& text) {
        Message(text, MessageIcon::Error);
        s_.error = error;
        AppendRecord();
        return false;
    };
    if (CancelRequested("Reading Product_Id")) return Stop();
    DiagData data;
    // All three values are needed, because they make up the board serial text of the record.
    if (ReadCalibration(node_, data) != 0 || !data.productCode || !data.serialNumber || !data.revision)
        return fatal(err::kProductId, "Cannot get Drive Product_Id! Procedure Aborted!");
    // The upper 16 bits of the product code select the board: 0x00120034 gives 0x12.
    board_ = FindBoard(*data.productCode / 65536u);
    // An unknown board ends the run without a record, because the board serial is only set below.
    if (!board_) {
        Message("Unrecognized Board Type! Execute Store New Product_Id again with 401 or 301 SPEA Firmware! Procedure "
                "Aborted!",
                MessageIcon::Error);
        return false;
    }
    const std::string imagePath = FirmwareImagePath(s_.locations.firmwareRoot, *board_, code_);
    // Serial, product code and revision as three 8-digit hex words separated by spaces.
    s_.texts.boardSerial = Hex8(*data.serialNumber) + " " + Hex8(*data.productCode) + " " + Hex8(*data.revision);
    s_.texts.firmwareName = FileNameOf(imagePath);
    FileShown(s_.texts.firmwareName, "0000");

    // A failed read ends the run with a message only and no record.
    if (ReadObject(node_, drive::kRegBootVersion, drive::kBootVersionRegisters) != 0) {
        Message("Unable to read boot version!", MessageIcon::Error);
        return false;
    }
    // Two bytes per register, taken from the link's data area as text.
    const std::string bootText(reinterpret_cast<const char*>(Link().dataArea.data()), 2 * drive::kBootVersionRegisters);
    const int expected = ExpectedBootVersion(code_.codeNumber);
    if (BootVersionOfText(bootText) != expected)
        return fatal(err::kBootVersion, expected == 1 ? "Not Valid Boot Version should be ZRBOOT01! Procedure Aborted"
                                                      : "Not Valid Boot Version should be ZRBOOT02! Procedure Aborted");

    Phase("Loading Firmware File");
    if (CancelRequested("Loading Firmware File")) return Stop();
    FirmwareImage image;
    if (LoadFirmwareImage(imagePath, image, h_.wait) != FirmwareLoad::Ok)
        return fatal(err::kFirmwareFile, "Unable to load Firmware or not valid firmware! Procedure Aborted");
    FileShown(s_.texts.firmwareName, Hex4(image.ChecksumWord()));
    // Busy goes on and polling off before the flash; Failure and Stop turn polling back on.
    Busy(true);
    Poll(false);
    if (h_.closeDriveWindows) h_.closeDriveWindows();
    if (!FlashDrive(image)) return false;

    // From here the drive is being changed: a failure restores the window and ends the run.
    Phase("Waiting System Reset");
    if (!Pause(5000, "Waiting System Reset")) return Stop();
    Phase("Comparing Firmware");
    if (CancelRequested("Comparing Firmware")) return Stop();
    bool matches = false;
    // A failed read counts as a mismatch.
    if (ReadObject(node_, drive::kRegFirmwareText, drive::kFirmwareTextRegisters) == 0) {
        const std::string text(reinterpret_cast<const char*>(Link().dataArea.data()), kFirmwareTextBytes);
        matches = FirmwareTextMatchesCode(text, code_);
    }
    if (!matches) {
        // The drive runs firmware other than the code names: the run goes on (the operator
        // sees the rest of it) but can never be certified.
        Message(kFirmwareMismatchText, MessageIcon::Warning);
        // The number stays unless a later failure overwrites it, and FinishRun then reports the
        // run as unsuccessful.
        s_.error = err::kFirmwareMismatch;
    }

    Phase("Reset Telemetry");
    if (CancelRequested("Reset Telemetry")) return Stop();
    if (ResetTelemetry(node_) != 0) return Failure(err::kTelemetry, kTelemetryText);
    // The pause is named after the next step, so a cancel during it is recorded there.
    if (!Pause(2000, "Restore Parameters")) return Stop();
    Phase("Restore Parameters");
    if (CancelRequested("Restore Parameters")) return Stop();
    const uint32_t load = drive::kWordLoad;
    // Writes kWordLoad to the restore command register; the 3 s pause that follows comes before
    // the firmware is read.
    if (WriteObject(node_, drive::kRegRestoreCommand, 2, &load) != 0)
        return Failure(err::kRestoreDefaults, "Unable to restore default parameters!");
    if (!Pause(3000, "Reading Firmware Version")) return Stop();
    if (ReadDriveFirmware(node_) != 0) return Failure(err::kFirmwareRead, "Unable to read firmware version!");
    // The dictionary follows the firmware version just read, so later object transfers use it.
    SelectDictionary(ChooseLegacyDictionary(FirmwareVersion, Link().offline != 0));
    Busy(false);
    return true;
}

// False when cancelled.
bool Procedure::SendConfiguration(const FoundEntry& cfg) {
    // Nothing found and nothing matched means there is no configuration to send, which is not a
    // failure. Several matches are a failure.
    if (!cfg.Found()) {
        if (!cfg.matches.empty())
            SetupFailure(err::kConfiguration, std::string(kSendConfigurationText) +
                                                  "\nThe setup folder holds more than one configuration file: " +
                                                  Join(cfg.matches),
                         MessageIcon::Warning);
        return true;
    }
    s_.texts.configName = FileNameOf(cfg.path);
    FileShown(s_.texts.configName, "----");
    std::vector<int32_t> watch;
    std::string why;
    // The host's wait drives the retries when there is one.
    if (LoadConfiguration(cfg.path, watch, h_.wait ? RetryWait(h_.wait) : RetryWait(DefaultRetryWait), &why) != ConfigFileStatus::Ok) {
        // Sending what the tool held before would put another configuration in the drive.
        SetupFailure(err::kConfiguration, std::string(kSendConfigurationText) + "\n" + s_.texts.configName + ": " + why,
                     MessageIcon::Warning);
        return true;
    }
    Phase("Downloading Configuration File");
    // The only cancel point before sending. A cancel here returns false, and Setup ends.
    if (CancelRequested("Downloading Configuration File")) return false;
    // A failed send is a warning, and the steps for the code still run.
    if (SendSelectedObjects(node_) != 0) SetupFailure(err::kConfiguration, kSendConfigurationText, MessageIcon::Warning);
    else run_.setupFilesApplied.push_back(s_.texts.configName);
    auto storeParameters = [&] {
        // A nonzero result from StoreParameters counts as a failure.
        if (StoreParameters(node_)) SetupFailure(err::kStore, kStoreText, MessageIcon::Warning);
    };
    auto workingCycle = [&](int cycle) {
        const uint16_t value = uint16_t(cycle);
        if (WriteObject(node_, drive::kRegWorkingCycle, 1, &value) != 0)
            SetupFailure(err::kWorkingCycle, kWorkingCycleText, MessageIcon::Warning);
    };
    // Code-specific steps after the send: the commands structure with working cycle and store, a
    // store of defaults with waits around it, or working cycle and store.
    if (code_.codeNumber == kCodeCommandsAndCycle33) {
        if (WriteCommandsStructure(node_) != 0)
            SetupFailure(err::kCommandsStructure,
                         "Problem encountered sending the indexing configuration! Check firmware/config file "
                         "compatibility!",
                         MessageIcon::Warning);
        workingCycle(kWorkingCycleIndexing);
        storeParameters();
    } else if (code_.codeNumber == kCodeStoreDefaults) {
        Wait(1000);
        const uint32_t ator = drive::kWordAtor;
        if (WriteObject(node_, drive::kRegStoreCommand, 2, &ator) != 0)
            SetupFailure(err::kStoreDefaults, "Unable to store default parameters!", MessageIcon::Error);
        Wait(500);
    } else if (code_.codeNumber == kCodeCycle385) {
        workingCycle(kWorkingCycle385);
        storeParameters();
    }
    // The final pause can be cancelled, which also returns false.
    return Pause(2000, "Downloading Configuration File");
}

// False when cancelled.
bool Procedure::Setup() {
    if (CancelRequested("Setup")) return false;
    // The code's setupNumber picks the folder. Finding none or several is a warning, and the run
    // goes on to the telemetry reset.
    const FoundEntry folder = FindSetupFolder(s_.locations.setupRoot, code_.setupNumber);
    if (!folder.Found()) {
        std::string text = "Setup Code not found!";
        if (!folder.matches.empty()) text += "\nMore than one setup folder has this number: " + Join(folder.matches);
        SetupFailure(err::kSetupNotFound, text, MessageIcon::Warning, false);
    } else {
        setupFolder_ = folder.path;
        setupReached_ = true;
        // The station that made the folder may have written the names in any case.
        const FoundEntry info = FindFileByName(folder.path, "Info.txt");
        dipsFile_ = FindFileByName(folder.path, "Dips.txt");
        baudIdFile_ = FindFileByName(folder.path, "Baud_Id.txt");
        const bool atomic = code_.codeNumber == kCodeAtomicApplication;
        // The atomic code looks for a .atobj file and codes above kLastRefusedCode for a .cfg;
        // other codes look for no application.
        const FoundEntry application = atomic                              ? FindFileBySuffix(folder.path, ".atobj")
                                       : code_.codeNumber > kLastRefusedCode ? FindFileBySuffix(folder.path, ".cfg")
                                                                            : FoundEntry{};
        // matches lists every file found by that name, so all empty means none of the known files
        // is present, not even ambiguously.
        if (info.matches.empty() && dipsFile_.matches.empty() && baudIdFile_.matches.empty() &&
            application.matches.empty()) {
            // A folder of nothing the run knows would otherwise certify an untouched drive.
            const std::vector<std::string> held = FilesOf(folder.path);
            SetupFailure(err::kSetupNotFound,
                         "Setup Code not found!\nThe setup folder " + FileNameOf(folder.path) +
                             " holds none of the setup files (" +
                             (atomic ? "*.atobj, " : code_.codeNumber > kLastRefusedCode ? "*.cfg, " : "") +
                             "Dips.txt, Baud_Id.txt, Info.txt)" + (held.empty() ? ": it is empty." : ": " + Join(held)),
                         MessageIcon::Warning, false);
        } else {
            std::string text, why;
            // Info.txt counts as applied only when it is read and not empty; its lines go to the
            // host.
            if (info.Found() && ReadFileBounded(info.path, {}, text, why) == ReadFileStatus::Ok && !text.empty()) {
                if (h_.info) h_.info(SplitTextLines(text));
                run_.setupFilesApplied.push_back(FileNameOf(info.path));
            }
            if (atomic) {
                if (!application.Found()) {
                    std::string message = kNoAtomicText;
                    if (!application.matches.empty())
                        message += "\nMore than one atomic application: " + Join(application.matches);
                    SetupFailure(err::kConfiguration, message, MessageIcon::Warning, false);
                } else {
                    s_.texts.applicationName = FileNameOf(application.path);
                    FileShown(s_.texts.applicationName, "----");
                    // Progress starts over for the download.
                    if (h_.progress.report) Step(0, 100, "");
                    Phase("Loading Atomic File");
                    const AtomicLoad loaded = LoadAtomicApplication(application.path);
                    if (!loaded.application) {
                        SetupFailure(err::kAtomicLoad,
                                     "Problem encountered loading the Atomic Application! Check Monitor/Atomic "
                                     "Application compatibility!\n" + loaded.refusal.text,
                                     MessageIcon::Warning, false);
                    } else {
                        Busy(true);
                        Phase("Downloading Atomic File");
                        const AtomicDownloadResult r =
                            DownloadAtomicApplication(node_, *loaded.application, Progress(), h_.wait);
                        // A cancel during the download ends Setup, and Run then calls Stop with
                        // this point as the place.
                        if (r.end == OperationEnd::Cancelled) {
                            cancelled_ = true;
                            cancelledAt_ = "Downloading Atomic File";
                            return false;
                        }
                        if (!r.ok)
                            SetupFailure(err::kAtomicDownload,
                                         "Problem encountered sending the Atomic Application! Check firmware/Atomic "
                                         "Application compatibility!\n" + r.message.text,
                                         MessageIcon::Warning, false);
                        else
                            run_.setupFilesApplied.push_back(s_.texts.applicationName);
                        Busy(false);
                        // A last cancel check once the download is over and busy is turned off.
                        if (CancelRequested("Downloading Atomic File")) return false;
                    }
                }
            } else if (code_.codeNumber > kLastRefusedCode) {
                if (!SendConfiguration(application)) return false;
            }
        }
    }
    // The second telemetry reset runs whatever the setup found. Its failure is recorded but does
    // not end Setup.
    if (CancelRequested("Reset Telemetry")) return false;
    if (ResetTelemetry(node_) != 0) SetupFailure(err::kSecondTelemetry, kTelemetryText, MessageIcon::Error);
    return true;
}

// Fills the record from the session and this run, and passes the host-aware Wait to
// AppendCertificationRecord. FinishRun certifies only on a true result.
bool Procedure::AppendRecord() {
    CertificationInfo info;
    info.dateTime = LocalDateTimeText();
    info.toolVersion = s_.toolVersion;
    info.hostName = s_.hostName;
    info.hostAddress = s_.hostAddress;
    info.operatorName = s_.operatorName;
    info.codeNumber = s_.codeNumber;
    info.error = s_.error;
    info.cancelled = run_.cancelled;
    std::string why;
    run_.recordWritten = AppendCertificationRecord(s_.locations.certificationFile, CertificationRecord(s_.texts, info),
                                                   [this](int ms) { Wait(ms); }, why);
    if (!run_.recordWritten) Message(std::string(kCertificationFileFailure) + "\n" + why, MessageIcon::Warning);
    return run_.recordWritten;
}

// The DIP switches are part of what is certified: a mismatch, or switches that cannot
// be checked, make the run unsuccessful.
void Procedure::CheckDipSwitches() {
    // Nothing is checked when the board does not check DIPs, no setup folder was found, or the
    // folder holds no Dips.txt.
    if (!board_->checksDips || setupFolder_.empty() || dipsFile_.matches.empty()) return;
    std::string text, why;
    if (!dipsFile_.Found()) {
        Message("Cannot check Dips Switches status!\nThe setup folder holds more than one Dips.txt: " +
                    Join(dipsFile_.matches),
                MessageIcon::Warning);
        s_.error = err::kDipSwitches;
        return;
    }
    if (ReadFileBounded(dipsFile_.path, kSetupFileLimits, text, why) != ReadFileStatus::Ok) return;
    // Nothing parsed, or a failed register read, is an error. Otherwise the low 16 bits of the
    // register must equal the file's value.
    const auto required = ParseDipsFile(text);
    if (!required || ReadObject(node_, drive::kRegDipSwitches, 1) != 0) {
        Message(std::string("Cannot check Dips Switches status!") + (required ? "" : "\nDips.txt holds no value."),
                MessageIcon::Warning);
        s_.error = err::kDipSwitches;
    } else if (const uint32_t current = Link().lastValue & 0xFFFF; current != *required) {
        Message(DipMismatchText(current, *required), MessageIcon::Warning);
        s_.error = err::kDipSwitches;
    } else {
        run_.setupFilesApplied.push_back(FileNameOf(dipsFile_.path));
    }
}

void Procedure::WriteNodeAndBitRate() {
    // Without a Baud_Id.txt nothing is written.
    if (setupFolder_.empty() || baudIdFile_.matches.empty()) return;
    if (!baudIdFile_.Found()) {
        Message("Unable to store new Node Id!\nThe setup folder holds more than one Baud_Id.txt: " +
                    Join(baudIdFile_.matches),
                MessageIcon::Error);
        s_.error = err::kNodeOrBitRate;
        return;
    }
    std::string text, why;
    const ReadFileStatus read = ReadFileBounded(baudIdFile_.path, kSetupFileLimits, text, why);
    // A file the read refused is an error.
    if (read == ReadFileStatus::Refused) {
        Message("Unable to store new Node Id!\nBaud_Id.txt: " + why, MessageIcon::Error);
        s_.error = err::kNodeOrBitRate;
        return;
    }
    if (read != ReadFileStatus::Ok) return;
    std::string bad;
    const auto baudId = ParseBaudIdFile(text, bad);
    if (!baudId) {
        // Out of range or unreadable: nothing is written.
        Message("Unable to store new Node Id!\nBaud_Id.txt: " + bad, MessageIcon::Error);
        s_.error = err::kNodeOrBitRate;
        return;
    }
    Phase("Setting NodeId: " + std::to_string(baudId->node) + " BaudRate: " + std::to_string(baudId->bitRateCode));
    bool written = true;
    // The guard value goes in the high byte and the node in the low byte, so for node 5 the low
    // byte is 5.
    const uint16_t nodeValue = uint16_t(drive::kNodeNumberWriteGuard << 8 | baudId->node);
    if (WriteObject(node_, drive::kRegNodeNumber, 1, &nodeValue) != 0) {
        Message("Unable to store new Node Id!", MessageIcon::Error);
        s_.error = err::kNodeOrBitRate;
        written = false;
    }
    Wait(500);
    // The bit rate is written even when the node write failed. Each write is followed by 500 ms
    // before the next exchange.
    const uint16_t rateValue = uint16_t(drive::kBitRateWriteGuard << 8 | baudId->bitRateCode);
    if (WriteObject(node_, drive::kRegBitRateCode, 1, &rateValue) != 0) {
        Message("Unable to store new Baud Rate!", MessageIcon::Error);
        s_.error = err::kNodeOrBitRate;
        written = false;
    }
    Wait(500);
    // Counted as applied only when both writes succeeded.
    if (written) run_.setupFilesApplied.push_back(FileNameOf(baudIdFile_.path));
}

void Procedure::FinishRun() {
    // Shows the error number, records the run and turns polling back on.
    auto unsuccessful = [&] {
        char text[128];
        std::snprintf(text, sizeof text,
                      "Customization Procedure Unsuccessful! Check for errors and try again! Error: %d", s_.error);
        Message(text, MessageIcon::Warning);
        Phase(text);
        AppendRecord();
        Poll(true);
    };
    // An error from flashing or setup stops the run before the DIP check.
    if (s_.error != 0) return unsuccessful();
    if (CancelRequested("Checking Dips Switches")) return (void)Stop();
    CheckDipSwitches();
    if (s_.error != 0) return unsuccessful();
    if (h_.refreshAlarms) h_.refreshAlarms();

    if (CancelRequested("Setting NodeId")) return (void)Stop();
    // Its errors are only seen at the check after the reset below.
    WriteNodeAndBitRate();
    Phase("Waiting System Reset");
    if (CancelRequested("Waiting System Reset")) return (void)Stop();
    const uint16_t reset = drive::kCmdResetDrive;
    (void)WriteObject(node_, drive::kRegCommand, 1, &reset);  // the drive restarts: its reply may not come
    if (!Pause(3000, "Waiting System Reset")) return (void)Stop();
    // Catches node and bit rate failures once the drive has restarted.
    if (s_.error != 0) return unsuccessful();

    // Certified only once its record is in the certification file.
    if (!AppendRecord()) {
        // Without a record the system is neither certified nor counted.
        Phase(kCertificationFileFailure);
        Poll(true);
        return;
    }
    run_.certified = true;
    // The lot shows the system before the success box is closed.
    CountInLot();
    // The marker is emptied by saving an empty text over it; a failure only warns.
    if (!s_.locations.endTestMarker.empty()) {
        std::string why;
        if (!SaveFileSafely(s_.locations.endTestMarker, "", why))
            Message("Unable to write the end-test marker " + s_.locations.endTestMarker + "!\n" + why,
                    MessageIcon::Warning);
    }
    Message(kCustomizationSuccess, MessageIcon::Information);
    Phase(kCustomizationSuccess);
    // A lot that has just reached zero remaining is delivered and printed now. lotPending stays
    // set if that fails, so StartLot tries again.
    if (run_.counted && s_.lot.remaining == 0) {
        s_.lotPending = true;
        run_.lotCompleted = FinishLot();
    }
    Poll(true);
}

void Procedure::CountInLot() {
    // Not counted without a lot in progress, for a serial already in the lot, or when next is
    // outside 1..kLotMaxSystems.
    if (!s_.lot.InProgress() || s_.lot.duplicate || s_.lot.next < 1 || s_.lot.next > kLotMaxSystems) return;
    const int number = s_.lot.next;
    s_.lotPreview.push_back(std::to_string(number) + " : " + s_.texts.systemSerial + " : Customized : " +
                            s_.texts.customizationCode + " : " + s_.texts.firmwareName);
    // next is 1-based, so system 1 goes into serials[0].
    s_.lot.serials[std::size_t(number - 1)] = s_.texts.systemSerial;
    --s_.lot.remaining;
    ++s_.lot.next;
    run_.counted = true;
    s_.reservedLot.clear();  // the lot's name is in use now
    std::string why;
    // Saved so that a restart can resume the lot; a failure only warns.
    if (!SaveLotState(s_.lotFiles, s_.lot, s_.lotPreview, why))
        Message("Unable to store the lot on this station! " + why, MessageIcon::Warning);
    LotChanged();
}

bool Procedure::FinishLot() {
    std::string why;
    // Delivery comes first. On failure the lot stays as it is, and lotPending is unchanged.
    if (!WriteLotDeliveryFile(s_.locations.lotsFolder, s_.lot, why)) {
        Message("Unable to store delivery Lot File! Check Network Connection!\n" + why +
                    "\nThe lot is kept on this station and delivered at the next run.",
                MessageIcon::Error);
        return false;
    }
    // Kept before printing: a jammed printer or a misplaced PDF never loses a certificate.
    if (!KeepLotCertificate(s_.lotFiles, s_.lot.lotName, s_.lotPreview, why))
        Message("The lot certificate could not be kept on this station for printing again: " + why,
                MessageIcon::Warning);
    // No print callback counts as not printed, and the lot is then kept for another try.
    if (!h_.printLot || !h_.printLot(s_.lotPreview)) {
        Message("Certification not printed!", MessageIcon::Error);
        return false;
    }
    // Only a printed lot is deleted from the station and reset.
    DeleteLotState(s_.lotFiles);
    s_.lot = LotState{};
    s_.lotPreview.clear();
    s_.lotPending = false;
    LotChanged();
    return true;
}

void Procedure::ReportSetupFiles() {
    // Reported only when a setup folder was found, even if the run stopped later.
    if (!setupReached_) return;
    if (h_.setupFilesApplied) h_.setupFilesApplied(run_.setupFilesApplied);
}

CustomizationRun Procedure::Run() {
    // Each run starts with no error and fresh texts.
    s_.error = 0;
    s_.texts.StartRun();
    Phase("");
    if (const auto missing = CheckFactoryLocations(s_.locations)) {
        Message(*missing, MessageIcon::Error);
        return run_;
    }
    if (RefusedField("Operator name", s_.operatorName)) return run_;
    // If the run ends here, the drive was never reached and no record is written.
    if (!StartLot() || !AskSerialAndCode()) return run_;
    run_.reachedDrive = true;
    // Holds the link for all drive exchanges until Run returns.
    LinkBusyGuard busy;
    // A false from ReprogramDrive has already been handled; a false from Setup means a cancel.
    if (ReprogramDrive()) {
        if (!Setup()) Stop();
        else FinishRun();
    }
    ReportSetupFiles();
    // Copied into the run from the session's error, which is also what the record used.
    run_.error = s_.error;
    return run_;
}

}  // namespace

// Makes a fresh Procedure for each call.
CustomizationRun RunFinalCustomization(CustomizationSession& session, const CustomizationHost& host) {
    return Procedure(session, host).Run();
}

bool FinishLot(CustomizationSession& session, const CustomizationHost& host) {
    return Procedure(session, host).FinishLot();
}

bool ReleaseUnusedLot(CustomizationSession& session) {
    // The reservation is dropped from the session whatever follows. The lot is released only if
    // nothing was counted in it and it is the reserved one.
    const std::string name = session.reservedLot;
    session.reservedLot.clear();
    if (name.empty() || session.lot.Counted() > 0 || session.lot.lotName != name) return false;
    session.lot = LotState{};
    session.lotPreview.clear();
    std::string why;
    return ReleaseLotReservation(session.locations.lotsFolder, name, why);
}

LotLoadStatus ResumeLot(CustomizationSession& session, const CustomizationHost& host) {
    // A lot already in the session is left alone.
    if (session.lot.InProgress()) return LotLoadStatus::None;
    LotLoad load = LoadLotState(session.lotFiles);
    Procedure p(session, host);
    if (load.status == LotLoadStatus::Refused) {
        p.Message("The lot kept on this station cannot be used: " + load.error, MessageIcon::Error);
        return load.status;
    }
    if (load.status != LotLoadStatus::Loaded) return load.status;
    session.lot = load.state;
    session.lotPreview = load.preview;
    p.LotChanged();
    // A lot with systems left continues. A lot with none left was never delivered, so it is
    // delivered and printed now.
    if (session.lot.remaining != 0) {
        p.Message("Loaded not completed Lot Sequence!", MessageIcon::Warning);
    } else {
        p.Message("Previous Lot Sequence has not been printed!", MessageIcon::Warning);
        session.lotPending = true;
        p.FinishLot();
    }
    return load.status;
}

std::vector<std::string> LotHeader(const std::string& lotName, int systems, const std::string& date,
                                   const std::string& operatorName) {
    // Five lines: two blank ones, the lot line, then two more blank ones; each blank line is a
    // single space.
    return {" ", " ",
            "Lot Name: " + lotName + "  Lot Systems #: " + std::to_string(systems) + "  Date: " + date +
                "  Operator: " + operatorName,
            " ", " "};
}

// Two writes; if the first fails, 1 is returned without the second.
int ResetTelemetry(uint8_t node) {
    const uint16_t reset = drive::kCmdResetDiagnostics;
    if (WriteObject(node, drive::kRegCommand, 1, &reset) != 0) return 1;
    const uint16_t clear = drive::kErrorBufferClearGuard;
    return WriteObject(node, drive::kRegErrorBufferClear, 1, &clear) != 0 ? 1 : 0;
}

int SendSelectedObjects(uint8_t node) {
    const ObjectTransferResult r = SendObjectsToDrive(node);
    bool failed = r.Failed() || r.connectionFailed || r.end != OperationEnd::Completed;
    // Parameters are stored even when the transfer failed, and any failure returns 1.
    if (StoreParameters(node)) failed = true;
    return failed ? 1 : 0;
}
