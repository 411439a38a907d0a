#include "factory/FinalCustomization.h"

#include <cstdio>

#include "comm/DriveProtocol.h"
#include "comm/LinkBusy.h"
#include "comm/Modbus.h"
#include "comm/SafeFile.h"
#include "config/ObjectsConfig.h"
#include "factory/AtomicApplication.h"
#include "factory/DiagBlocks.h"
#include "firmware/FirmwareImage.h"
#include "firmware/FlashProgram.h"
#include "model/CommandsStructure.h"
#include "model/Connection.h"
#include "model/ConfigurationFile.h"
#include "model/ObjectDictionary.h"
#include "operate/OperateProtocol.h"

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

constexpr int kWorkingCycleIndexing = 33;
constexpr int kWorkingCycle385 = 385;

// Small setup files (Info.txt, Dips.txt, Baud_Id.txt).
constexpr ReadFileLimits kSetupFileLimits{.maxBytes = 64 * 1024, .maxLineChars = 4096};

std::string Join(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
    return text;
}

std::string Hex8(uint32_t v) {
    char text[12];
    std::snprintf(text, sizeof text, "%08X", v);
    return text;
}

std::string Hex4(uint16_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", v);
    return text;
}

// One run: the host's callbacks with their defaults, and the steps.
class Procedure {
public:
    Procedure(CustomizationSession& s, const CustomizationHost& h) : s_(s), h_(h) {}

    CustomizationRun Run();

    // Shared with ResumeLot / FinishLot.
    void Message(const std::string& text, MessageIcon icon) const {
        if (h_.message) h_.message(text, icon);
    }
    void Phase(const std::string& text) const {
        if (h_.phase) h_.phase(text);
    }
    void Wait(int ms) const { h_.wait ? h_.wait(ms) : LinkWaitMs(ms); }
    void LotChanged() const {
        if (h_.lotChanged) h_.lotChanged(s_);
    }
    bool FinishLot();

private:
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
    LocalDate Today() const { return h_.today ? h_.today() : ::Today(); }

    bool StartLot();
    bool AskSerialAndCode();
    bool ReprogramDrive();
    void Setup();
    void SendConfiguration(const std::string& folder);
    void FinishRun();
    bool AppendRecord();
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
    const BoardInfo* board_ = nullptr;
    std::string setupFolder_;
    uint8_t node_ = 1;
};

bool Procedure::StartLot() {
    // A completed lot is delivered and printed before another one starts.
    if (s_.lotPending && !FinishLot()) return false;
    while (!s_.lot.InProgress()) {
        s_.lot.serials.fill({});
        s_.lot.lotStarted = false;
        const auto text = Ask("Lot Systems Number", "Insert number of systems to be customized: ", "1");
        if (!text) return false;  // the operator backs out before anything started
        int n = 0;
        if (std::sscanf(text->c_str(), "%d", &n) != 1) n = 0;
        if (n > kLotMaxSystems) {
            Message("Lot System Number too high, maximum 256!", MessageIcon::Error);
            continue;
        }
        if (n <= 0) continue;
        std::string name, error;
        if (CreateLot(s_.locations.lotsFolder, Today(), name, error) != CreateLotResult::Created) {
            Message("Unable to store delivery Lot File! Check Network Connection! Procedure Aborted!\n" + error,
                    MessageIcon::Error);
            s_.lot.remaining = 0;
            return false;
        }
        s_.lot.remaining = n;
        s_.lot.next = 0;
        s_.lot.lotName = name;
        s_.lot.lotStarted = true;
        s_.lotPreview = LotHeader(name, n, LocalDateText(), s_.operatorName);
        LotChanged();
    }
    return true;
}

bool Procedure::AskSerialAndCode() {
    s_.texts.systemSerial.clear();
    const auto serial = Ask("System Serial Number", "Insert System SN (Not Board SN): ", "");
    if (!serial) return false;
    s_.texts.systemSerial = *serial;
    if (serial->size() != kSystemSerialLength) {
        Message("System Serial Number not valid! Procedure Aborted!", MessageIcon::Error);
        return false;
    }
    s_.lot.duplicate = s_.lot.HasSerial(*serial);

    const auto codeText = Ask("Final Customization", "Insert Final Customization Code: ", "");
    if (!codeText) return false;
    s_.texts.customizationCode = *codeText;
    FileShown("<< Unknown >>", "0000");
    if (h_.progress.report) h_.progress.Step(0, 100, "");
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
    if (code->codeNumber == kCodeMorskSerial) {
        s_.texts.morskSerial.clear();
        const auto morsk = Ask("Morsk Serial Number", "Insert Morsk Serial Number: ", "");
        if (!morsk) return false;
        s_.texts.morskSerial = *morsk;
        if (morsk->compare(0, 5, "M7094") != 0) {
            Message("Morsk Serial Number not valid! Procedure Aborted!", MessageIcon::Error);
            return false;
        }
    }
    return true;
}

// Board check, boot loader check, flashing, telemetry reset and default parameters.
// False when the run ends (its record, when it needs one, is already appended).
bool Procedure::ReprogramDrive() {
    auto fatal = [&](int error, const std::string& text) {
        Message(text, MessageIcon::Error);
        s_.error = error;
        AppendRecord();
        return false;
    };
    DiagData data;
    if (ReadCalibration(node_, data) != 0 || !data.productCode || !data.serialNumber || !data.revision)
        return fatal(err::kProductId, "Cannot get Drive Product_Id! Procedure Aborted!");
    board_ = FindBoard(*data.productCode / 65536u);
    if (!board_) {
        Message("Unrecognized Board Type! Execute Store New Product_Id again with 401 or 301 SPEA Firmware! Procedure "
                "Aborted!",
                MessageIcon::Error);
        return false;
    }
    const std::string imagePath = FirmwareImagePath(s_.locations.firmwareRoot, *board_, code_);
    s_.texts.boardSerial = Hex8(*data.serialNumber) + " " + Hex8(*data.productCode) + " " + Hex8(*data.revision);
    s_.texts.firmwareName = FileNameOf(imagePath);
    FileShown(s_.texts.firmwareName, "0000");

    if (ReadObject(node_, drive::kRegBootVersion, drive::kBootVersionRegisters) != 0) {
        Message("Unable to read boot version!", MessageIcon::Error);
        return false;
    }
    const std::string bootText(reinterpret_cast<const char*>(Link().dataArea.data()), 2 * drive::kBootVersionRegisters);
    const int expected = ExpectedBootVersion(code_.codeNumber);
    if (BootVersionOfText(bootText) != expected)
        return fatal(err::kBootVersion, expected == 1 ? "Not Valid Boot Version should be ZRBOOT01! Procedure Aborted"
                                                      : "Not Valid Boot Version should be ZRBOOT02! Procedure Aborted");

    Phase("Loading Firmware File");
    FirmwareImage image;
    if (LoadFirmwareImage(imagePath, image, h_.wait) != FirmwareLoad::Ok)
        return fatal(err::kFirmwareFile, "Unable to load Firmware or not valid firmware! Procedure Aborted");
    FileShown(s_.texts.firmwareName, Hex4(image.ChecksumWord()));
    Busy(true);
    Poll(false);
    if (h_.closeDriveWindows) h_.closeDriveWindows();

    // From here the drive is being changed: a failure restores the window and ends the run.
    auto failure = [&](int error, const std::string& text) {
        Busy(false);
        Message(text, MessageIcon::Error);
        Poll(true);
        s_.error = error;
        AppendRecord();
        return false;
    };
    Phase("Downloading Firmware");
    FlashTiming timing;
    timing.wait = h_.wait;
    const FlashRun flash = ProgramFlash(node_, image, h_.progress, timing);
    if (!flash.Ok()) return failure(err::kFlash, "Unable to Download Firmware! Procedure Aborted!\n" + flash.detail);

    Phase("Waiting System Reset");
    Wait(5000);
    Phase("Comparing Firmware");
    bool matches = false;
    if (ReadObject(node_, drive::kRegFirmwareText, drive::kFirmwareTextRegisters) == 0) {
        const std::string text(reinterpret_cast<const char*>(Link().dataArea.data()), kFirmwareTextBytes);
        matches = FirmwareTextMatchesCode(text, code_);
    }
    if (!matches) {
        // The drive runs firmware other than the code names: the run goes on (the operator
        // sees the rest of it) but can never be certified.
        Busy(false);
        Message(kFirmwareMismatchText, MessageIcon::Warning);
        Busy(true);
        s_.error = err::kFirmwareMismatch;
    }

    Phase("Reset Telemetry");
    if (ResetTelemetry(node_) != 0) return failure(err::kTelemetry, kTelemetryText);
    Wait(2000);
    Phase("Restore Parameters");
    const uint32_t load = drive::kWordLoad;
    if (WriteObject(node_, drive::kRegRestoreCommand, 2, &load) != 0)
        return failure(err::kRestoreDefaults, "Unable to restore default parameters!");
    Wait(3000);
    if (ReadDriveFirmware(node_) != 0) return failure(err::kFirmwareRead, "Unable to read firmware version!");
    SelectDictionary(ChooseLegacyDictionary(FirmwareVersion, Link().offline != 0));
    Busy(false);
    return true;
}

void Procedure::SendConfiguration(const std::string& folder) {
    const FoundEntry cfg = FindFileBySuffix(folder, ".cfg");
    if (!cfg.Found()) {
        if (!cfg.matches.empty())
            SetupFailure(err::kConfiguration, std::string(kSendConfigurationText) +
                                                  "\nThe setup folder holds more than one configuration file: " +
                                                  Join(cfg.matches),
                         MessageIcon::Warning);
        return;
    }
    s_.texts.configName = FileNameOf(cfg.path);
    FileShown(s_.texts.configName, "----");
    std::vector<int32_t> watch;
    std::string why;
    if (LoadConfiguration(cfg.path, watch, h_.wait ? RetryWait(h_.wait) : RetryWait(DefaultRetryWait), &why) != ConfigFileStatus::Ok) {
        // Sending what the tool held before would put another configuration in the drive.
        SetupFailure(err::kConfiguration, std::string(kSendConfigurationText) + "\n" + s_.texts.configName + ": " + why,
                     MessageIcon::Warning);
        return;
    }
    Phase("Downloading Configuration File");
    if (SendSelectedObjects(node_) != 0) SetupFailure(err::kConfiguration, kSendConfigurationText, MessageIcon::Warning);
    auto storeParameters = [&] {
        if (StoreParameters(node_)) SetupFailure(err::kStore, kStoreText, MessageIcon::Warning);
    };
    auto workingCycle = [&](int cycle) {
        const uint16_t value = uint16_t(cycle);
        if (WriteObject(node_, drive::kRegWorkingCycle, 1, &value) != 0)
            SetupFailure(err::kWorkingCycle, kWorkingCycleText, MessageIcon::Warning);
    };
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
    Wait(2000);
}

void Procedure::Setup() {
    const FoundEntry folder = FindSetupFolder(s_.locations.setupRoot, code_.setupNumber);
    if (!folder.Found()) {
        std::string text = "Setup Code not found!";
        if (!folder.matches.empty()) text += "\nMore than one setup folder has this number: " + Join(folder.matches);
        SetupFailure(err::kSetupNotFound, text, MessageIcon::Warning, false);
    } else {
        setupFolder_ = folder.path;
        std::string info, why;
        if (ReadFileBounded(folder.path + "/Info.txt", {}, info, why) == ReadFileStatus::Ok && !info.empty() && h_.info)
            h_.info(SplitTextLines(info));
        if (code_.codeNumber == kCodeAtomicApplication) {
            const FoundEntry atobj = FindFileBySuffix(folder.path, ".atobj");
            if (!atobj.Found()) {
                std::string text = kNoAtomicText;
                if (!atobj.matches.empty()) text += "\nMore than one atomic application: " + Join(atobj.matches);
                SetupFailure(err::kConfiguration, text, MessageIcon::Warning, false);
            } else {
                s_.texts.applicationName = FileNameOf(atobj.path);
                FileShown(s_.texts.applicationName, "----");
                if (h_.progress.report) h_.progress.Step(0, 100, "");
                Phase("Loading Atomic File");
                const AtomicLoad loaded = LoadAtomicApplication(atobj.path);
                if (!loaded.application) {
                    SetupFailure(err::kAtomicLoad,
                                 "Problem encountered loading the Atomic Application! Check Monitor/Atomic Application "
                                 "compatibility!\n" + loaded.refusal.text,
                                 MessageIcon::Warning, false);
                } else {
                    Busy(true);
                    Phase("Downloading Atomic File");
                    const AtomicDownloadResult r =
                        DownloadAtomicApplication(node_, *loaded.application, h_.progress, h_.wait);
                    Busy(false);
                    if (!r.ok)
                        SetupFailure(err::kAtomicDownload,
                                     "Problem encountered sending the Atomic Application! Check firmware/Atomic "
                                     "Application compatibility!\n" + r.message.text,
                                     MessageIcon::Warning, false);
                }
            }
        } else if (code_.codeNumber > kLastRefusedCode) {
            SendConfiguration(folder.path);
        }
    }
    if (ResetTelemetry(node_) != 0) SetupFailure(err::kSecondTelemetry, kTelemetryText, MessageIcon::Error);
}

bool Procedure::AppendRecord() {
    CertificationInfo info;
    info.dateTime = LocalDateTimeText();
    info.toolVersion = s_.toolVersion;
    info.hostName = s_.hostName;
    info.hostAddress = s_.hostAddress;
    info.operatorName = s_.operatorName;
    info.codeNumber = s_.codeNumber;
    info.error = s_.error;
    std::string why;
    run_.recordWritten = AppendCertificationRecord(s_.locations.certificationFile, CertificationRecord(s_.texts, info),
                                                   [this](int ms) { Wait(ms); }, why);
    if (!run_.recordWritten) Message(std::string(kCertificationFileFailure) + "\n" + why, MessageIcon::Warning);
    return run_.recordWritten;
}

void Procedure::FinishRun() {
    auto unsuccessful = [&] {
        char text[128];
        std::snprintf(text, sizeof text,
                      "Customization Procedure Unsuccessful! Check for errors and try again! Error: %d", s_.error);
        Message(text, MessageIcon::Warning);
        Phase(text);
        AppendRecord();
        Poll(true);
    };
    if (s_.error != 0) return unsuccessful();

    // The DIP switches are part of what is certified: a mismatch, or switches that
    // cannot be checked, make the run unsuccessful.
    if (board_->checksDips && !setupFolder_.empty()) {
        std::string text, why;
        if (ReadFileBounded(setupFolder_ + "/Dips.txt", kSetupFileLimits, text, why) == ReadFileStatus::Ok) {
            const auto required = ParseDipsFile(text);
            if (!required || ReadObject(node_, drive::kRegDipSwitches, 1) != 0) {
                Message(std::string("Cannot check Dips Switches status!") + (required ? "" : "\nDips.txt holds no value."),
                        MessageIcon::Warning);
                s_.error = err::kDipSwitches;
            } else if (const uint32_t current = Link().lastValue & 0xFFFF; current != *required) {
                Message(DipMismatchText(current, *required), MessageIcon::Warning);
                s_.error = err::kDipSwitches;
            }
        }
    }
    if (s_.error != 0) return unsuccessful();
    if (h_.refreshAlarms) h_.refreshAlarms();

    if (!setupFolder_.empty()) {
        std::string text, why;
        const ReadFileStatus read = ReadFileBounded(setupFolder_ + "/Baud_Id.txt", kSetupFileLimits, text, why);
        if (read == ReadFileStatus::Refused) {
            Message("Unable to store new Node Id!\nBaud_Id.txt: " + why, MessageIcon::Error);
            s_.error = err::kNodeOrBitRate;
        } else if (read == ReadFileStatus::Ok) {
            std::string bad;
            const auto baudId = ParseBaudIdFile(text, bad);
            if (!baudId) {
                // Out of range or unreadable: nothing is written.
                Message("Unable to store new Node Id!\nBaud_Id.txt: " + bad, MessageIcon::Error);
                s_.error = err::kNodeOrBitRate;
            } else {
                Phase("Setting NodeId: " + std::to_string(baudId->node) + " BaudRate: " +
                      std::to_string(baudId->bitRateCode));
                const uint16_t nodeValue = uint16_t(drive::kNodeNumberWriteGuard << 8 | baudId->node);
                if (WriteObject(node_, drive::kRegNodeNumber, 1, &nodeValue) != 0) {
                    Message("Unable to store new Node Id!", MessageIcon::Error);
                    s_.error = err::kNodeOrBitRate;
                }
                Wait(500);
                const uint16_t rateValue = uint16_t(drive::kBitRateWriteGuard << 8 | baudId->bitRateCode);
                if (WriteObject(node_, drive::kRegBitRateCode, 1, &rateValue) != 0) {
                    Message("Unable to store new Baud Rate!", MessageIcon::Error);
                    s_.error = err::kNodeOrBitRate;
                }
                Wait(500);
            }
        }
    }
    Phase("Waiting System Reset");
    const uint16_t reset = drive::kCmdResetDrive;
    (void)WriteObject(node_, drive::kRegCommand, 1, &reset);  // the drive restarts: its reply may not come
    Wait(3000);
    if (s_.error != 0) return unsuccessful();

    // Certified only once its record is in the certification file.
    if (!AppendRecord()) {
        Phase(kCertificationFileFailure);
        Poll(true);
        return;
    }
    run_.certified = true;
    Message(kCustomizationSuccess, MessageIcon::Information);
    Phase(kCustomizationSuccess);
    if (!s_.locations.endTestMarker.empty()) {
        std::string why;
        if (!SaveFileSafely(s_.locations.endTestMarker, "", why))
            Message("Unable to write the end-test marker " + s_.locations.endTestMarker + "!\n" + why,
                    MessageIcon::Warning);
    }
    if (s_.lot.InProgress() && !s_.lot.duplicate && s_.lot.next >= 1 && s_.lot.next <= kLotMaxSystems) {
        const int number = s_.lot.next;
        s_.lotPreview.push_back(std::to_string(number) + " : " + s_.texts.systemSerial + " : Customized : " +
                                s_.texts.customizationCode + " : " + s_.texts.firmwareName);
        s_.lot.serials[std::size_t(number - 1)] = s_.texts.systemSerial;
        --s_.lot.remaining;
        ++s_.lot.next;
        run_.counted = true;
        std::string why;
        if (!SaveLotState(s_.lotFiles, s_.lot, s_.lotPreview, why))
            Message("Unable to store the lot on this station! " + why, MessageIcon::Warning);
        LotChanged();
        if (s_.lot.remaining == 0) {
            s_.lotPending = true;
            run_.lotCompleted = FinishLot();
        }
    }
    Poll(true);
}

bool Procedure::FinishLot() {
    std::string why;
    if (!WriteLotDeliveryFile(s_.locations.lotsFolder, s_.lot, why)) {
        Message("Unable to store delivery Lot File! Check Network Connection!\n" + why +
                    "\nThe lot is kept on this station and delivered at the next run.",
                MessageIcon::Error);
        return false;
    }
    if (!h_.printLot || !h_.printLot(s_.lotPreview)) {
        Message("Certification not printed!", MessageIcon::Error);
        return false;
    }
    DeleteLotState(s_.lotFiles);
    s_.lot = LotState{};
    s_.lotPreview.clear();
    s_.lotPending = false;
    LotChanged();
    return true;
}

CustomizationRun Procedure::Run() {
    s_.error = 0;
    s_.texts.StartRun();
    Phase("");
    if (const auto missing = CheckFactoryLocations(s_.locations)) {
        Message(*missing, MessageIcon::Error);
        return run_;
    }
    if (!StartLot() || !AskSerialAndCode()) return run_;
    run_.reachedDrive = true;
    LinkBusyGuard busy;
    if (!ReprogramDrive()) {
        run_.error = s_.error;
        return run_;
    }
    Setup();
    FinishRun();
    run_.error = s_.error;
    return run_;
}

}  // namespace

CustomizationRun RunFinalCustomization(CustomizationSession& session, const CustomizationHost& host) {
    return Procedure(session, host).Run();
}

bool FinishLot(CustomizationSession& session, const CustomizationHost& host) {
    return Procedure(session, host).FinishLot();
}

LotLoadStatus ResumeLot(CustomizationSession& session, const CustomizationHost& host) {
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
    return {" ", " ",
            "Lot Name: " + lotName + "  Lot Systems #: " + std::to_string(systems) + "  Date: " + date +
                "  Operator: " + operatorName,
            " ", " "};
}

int ResetTelemetry(uint8_t node) {
    const uint16_t reset = drive::kCmdResetDiagnostics;
    if (WriteObject(node, drive::kRegCommand, 1, &reset) != 0) return 1;
    const uint16_t clear = drive::kErrorBufferClearGuard;
    return WriteObject(node, drive::kRegErrorBufferClear, 1, &clear) != 0 ? 1 : 0;
}

int SendSelectedObjects(uint8_t node) {
    const ObjectTransferResult r = SendObjectsToDrive(node);
    bool failed = r.Failed() || r.connectionFailed || r.end != OperationEnd::Completed;
    if (StoreParameters(node)) failed = true;
    return failed ? 1 : 0;
}
