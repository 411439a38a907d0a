// tqr-save-loop: saves a file over and over with the program's own save functions,
// alternating between two contents, until it is killed. The crash-safety test kills it
// with SIGKILL at random moments and checks what is left on the disk.
//
//   tqr-save-loop KIND PATH          save variants 0, 1, 0, 1, ... for ever
//   tqr-save-loop KIND PATH VARIANT  save that variant once and exit
//
// KIND: settings (TQR_MOD.CFG record), config (.cfg file), cam (.dkCAM file),
// codes (TQR_CODES.CFG).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/AccessCodes.h"
#include "cam/CamFiles.h"
#include "comm/CommSettings.h"
#include "model/ConfigurationFile.h"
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: tqr-save-loop settings|config|cam|codes PATH [VARIANT]\n");
        return 2;
    }
    const std::string kind = argv[1], path = argv[2];
    bool (*save)(const std::string&, int) = kind == "settings" ? SaveSettings
                                            : kind == "config" ? SaveConfig
                                            : kind == "cam"    ? SaveCam
                                            : kind == "codes"  ? SaveCodes
                                                               : nullptr;
    if (!save) return 2;
    if (argc == 4) return save(path, std::atoi(argv[3])) ? 0 : 1;
    // The test starts its clock when the saving starts, not while the program loads.
    std::fputs("saving\n", stdout);
    std::fflush(stdout);
    for (int variant = 0;; variant ^= 1)
        if (!save(path, variant)) return 1;
}
