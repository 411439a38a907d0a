// tqr-save-loop: saves a file over and over with the program's own save functions,
// alternating between two contents, until it is killed. The crash-safety test kills it
// with SIGKILL at random moments and checks what is left on the disk.
//
//   tqr-save-loop KIND PATH          save variants 0, 1, 0, 1, ... for ever
//   tqr-save-loop KIND PATH VARIANT  save that variant once and exit
//
// KIND: settings (TQR_MOD.CFG record), config (.cfg file), cam (.dkCAM file),
// codes (TQR_CODES.CFG), lot (the lot in progress: PATH is LotTQRMOD.cfg, its preview
// LotTQRMOD.txt goes beside it; variants 0, 1, 2), delivery (a lot's delivery file
// PATH = FOLDER/24030500.txt), report (the drive report PATH and its objects file, from
// the offline link), cert (appends a certification record to PATH: variant 0 a real one,
// variant 1 one of 2 MiB, so that a kill stops writes in the middle).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cam/CamFiles.h"
#include "comm/CommSettings.h"
#include "comm/Modbus.h"
#include "common/AccessCodes.h"
#include "factory/Customization.h"
#include "factory/DriveReport.h"
#include "factory/Lots.h"
#include "model/ConfigurationFile.h"
#include "model/Connection.h"
#include "model/ObjectDictionary.h"

namespace {

bool SaveSettings(const std::string& path, int variant) {
    CommSettings s;
    s.baudIndex = variant ? 4 : 1;
    s.lastNode = variant ? 17 : 3;
    CommSettings::SetFolderOf(s.firmwareFolder, std::string(200, variant ? 'b' : 'a') + "/x");
    s.SetDevice(variant ? "/dev/ttyUSB1" : "/dev/ttyACM0");
    return SaveCommSettings(s, path);
}

bool SaveConfig(const std::string& path, int variant) {
    ClearObjectModel();
    for (auto& e : ObjectValueCache) {
        e.intValue = variant ? -123456 : 7;
        e.floatValue = variant ? 2.5f : 0.25f;
    }
    std::string why;
    return SaveConfiguration(path, {}, {}, &why) == ConfigFileStatus::Ok;
}

bool SaveCam(const std::string& path, int variant) {
    CamData cam;
    cam.pointCount = 2;
    for (std::size_t i = 0; i < cam.table.size(); ++i) cam.table[i] = variant ? double(i) : -double(i) / 3;
    return !SaveCamFile(path, cam);
}

bool SaveCodes(const std::string& path, int variant) {
    AccessCodeTable table;
    const std::string salt(32, variant ? 'b' : 'a');
    for (int i = 0; i < kAccessCodeCount; ++i)
        table.SetEntry(AccessCode(i), {salt, HashAccessCode(salt, std::to_string(i + variant)), ""});
    return SaveAccessCodes(table, path);
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

LotState LotVariant(int variant) {
    LotState s;
    s.lotName = "24030500";
    s.lotCode = "C4A101020300" + std::to_string(variant);
    s.next = 1 + 40 * (variant + 1);
    s.remaining = 10;
    for (int k = 0; k < s.next - 1; ++k) s.serials[k] = "SN" + std::to_string(100000 + k * 7 + variant);
    return s;
}

bool SaveLot(const std::string& path, int variant) {
    const LotState s = LotVariant(variant);
    std::vector<std::string> preview = {"Lot Name: " + s.lotName + "  variant " + std::to_string(variant)};
    for (int k = 0; k < s.Counted(); ++k) preview.push_back(std::to_string(k + 1) + " : " + s.serials[k]);
    std::string error;
    return SaveLotState({FolderOf(path)}, s, preview, error);
}

bool SaveDelivery(const std::string& path, int variant) {
    std::string error;
    return WriteLotDeliveryFile(FolderOf(path), LotVariant(variant), error);
}

bool SaveReport(const std::string& path, int variant) {
    Link().offline = 1;  // every read answers 0 at once: the files are written as fast as can be
    ClearObjectModel();
    DriveReportRequest rq;
    rq.path = path;
    rq.when = variant ? "13/12/26 10:00:01" : "12/12/26 09:00:00";
    rq.identity.fill(variant ? "variant one" : "0");
    rq.replaceObjects = [](const std::string&) { return true; };
    DiagData data;
    return WriteDriveReport(rq, data).outcome == ReportOutcome::Written;
}

bool AppendCertification(const std::string& path, int variant) {
    static const std::string records[2] = {
        [] {
            CustomizationTexts t;
            t.StartRun();
            t.systemSerial = "SN0000000000(01)";
            t.customizationCode = "C4A1010203007";
            return CertificationRecord(t, {"13/12/26 10:00:00", "2.8", "station", "10.0.0.2", "op", 0, 0});
        }(),
        std::string(2 << 20, 'x') + "\r\n"};
    std::string error;
    return AppendCertificationRecord(path, records[variant], {}, error);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: tqr-save-loop settings|config|cam|codes|lot|delivery|report|cert PATH [VARIANT]\n");
        return 2;
    }
    const std::string kind = argv[1], path = argv[2];
    bool (*save)(const std::string&, int) = kind == "settings" ? SaveSettings
                                            : kind == "config" ? SaveConfig
                                            : kind == "cam"    ? SaveCam
                                            : kind == "codes"  ? SaveCodes
                                            : kind == "lot"      ? SaveLot
                                            : kind == "delivery" ? SaveDelivery
                                            : kind == "report"   ? SaveReport
                                            : kind == "cert"     ? AppendCertification
                                                                 : nullptr;
    if (!save) return 2;
    if (argc == 4) return save(path, std::atoi(argv[3])) ? 0 : 1;
    // The test starts its clock when the saving starts, not while the program loads.
    std::fputs("saving\n", stdout);
    std::fflush(stdout);
    const int variants = kind == "lot" ? 3 : 2;
    // The lot goes on from the variant on the disk, so that the test can tell which of
    // its two files a stopped save wrote first.
    int variant = 0;
    if (kind == "lot") {
        const LotLoad load = ReadLotStateFile(path);
        if (load.status == LotLoadStatus::Loaded) variant = (load.state.lotCode.back() - '0' + 1) % variants;
    }
    for (;; variant = (variant + 1) % variants)
        if (!save(path, variant)) return 1;
}
