#pragma once
// A factory in a temporary folder: firmware root with one image, setup root with one
// setup folder, the shared certification file, the lots folder and the end-test marker,
// as the final customization finds them.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "drive/FlashRegisters.h"
#include "factory/FactorySettings.h"
#include "factory/Lots.h"
#include "tests/support/TestFiles.h"

// The code of the examples: code number 0x4A1, version 1.2.3, setup 7.
constexpr const char* kTestCode = "C4A1010203007";
// Characters 9-10 give boot loader 1, which codes above 0x3FF need.
constexpr const char* kBootLoader1 = "ZRBOOT - 01 V1.4";
constexpr const char* kTestSerialA = "SYS0000000000001";

// A lot of five of the test code with two systems counted, as a station keeps it.
inline LotState TwoCountedOfFive() {
    LotState lot;
    lot.remaining = 3;
    lot.next = 3;
    lot.lotCode = kTestCode;
    lot.lotName = "26121300";
    lot.serials[0] = "SYS0000000000001";
    lot.serials[1] = "SYS0000000000002";
    return lot;
}

class FactoryFolders {
public:
    explicit FactoryFolders(const std::string& name) : folder_(name) {
        for (const char* d : {"fw", "setup", "cert", "lots", "marker", "station"})
            std::filesystem::create_directories(folder_.Dir() / d);
        locations.firmwareRoot = folder_.Path("fw");
        locations.setupRoot = folder_.Path("setup");
        locations.certificationFile = folder_.Path("cert/Cert.txt");
        locations.lotsFolder = folder_.Path("lots");
        locations.endTestMarker = folder_.Path("marker/endtest.txt");
        WriteImage("ZRB04/C4a1/ZRB04_4a1_V1.02r03.ebi", "DLKFW 4A1 V01.02.03");
        Setup();
    }

    // An image of the right size carrying a version text, with its checksum word.
    std::vector<uint8_t> WriteImage(const std::string& relative, const std::string& versionText) {
        std::vector<uint8_t> bytes(drive::kFirmwareFileBytes, 0);
        for (std::size_t i = 0; i < drive::kFirmwareImageBytes; ++i) bytes[i] = uint8_t(i * 7 + 3);
        std::copy(versionText.begin(), versionText.end(), bytes.begin() + 0x200);
        bytes[0x200 + versionText.size()] = 0;
        const uint16_t sum = drive::FirmwareChecksum({bytes.data(), drive::kFirmwareImageBytes});
        bytes[drive::kFirmwareImageBytes] = uint8_t(sum);
        bytes[drive::kFirmwareImageBytes + 1] = uint8_t(sum >> 8);
        const auto path = std::filesystem::path(locations.firmwareRoot) / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        imagePath = path.string();
        return bytes;
    }

    // The setup folder of setup number 7; each file is written only when given.
    std::string Setup(const std::string& dips = "81\r\n", const std::string& baudId = "1\r\n5\r\n",
                      const std::string& info = "Test setup\r\nSecond line\r\n") {
        setupFolder = locations.setupRoot + "/007 Test setup";
        std::filesystem::remove_all(setupFolder);
        std::filesystem::create_directories(setupFolder);
        Write("Dips.txt", dips);
        Write("Baud_Id.txt", baudId);
        Write("Info.txt", info);
        return setupFolder;
    }
    void Write(const std::string& name, const std::string& text) const {
        if (!text.empty()) std::ofstream(setupFolder + "/" + name, std::ios::binary) << text;
    }

    std::string Certification() const { return ReadFileText(locations.certificationFile); }
    std::string Path(const std::string& name) const { return folder_.Path(name); }

    FactoryLocations locations;
    std::string imagePath;
    std::string setupFolder;

private:
    TestFolder folder_;
};
