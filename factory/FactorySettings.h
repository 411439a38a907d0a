#pragma once
// Where the factory keeps what the final customization needs: firmware images, setup
// folders, the shared certification file, the shared lots folder and the end-of-test
// marker. They are settings of the station (network shares are mounted where the
// installation likes), kept in TQR_FACTORY.CFG beside the communication settings.
#include <optional>
#include <string>

struct FactoryLocations {
    std::string firmwareRoot;       // <root>/ZRB04/C4a1/ZRB04_4a1_V1.02r03.ebi
    std::string setupRoot;          // <root>/007 Some setup/...
    std::string certificationFile;  // the shared Cert.txt
    std::string lotsFolder;         // one delivery file per lot
    std::string endTestMarker;      // emptied after each successful run
};

std::string FactoryLocationsPath();  // <settings folder>/TQR_FACTORY.CFG

// "name = value" lines; unknown names and comment lines (#) are skipped. A missing file
// gives empty locations.
FactoryLocations ParseFactoryLocations(const std::string& text);
std::string FormatFactoryLocations(const FactoryLocations& locations);
FactoryLocations LoadFactoryLocations(const std::string& path = FactoryLocationsPath());
bool SaveFactoryLocations(const FactoryLocations& locations, std::string& error,
                          const std::string& path = FactoryLocationsPath());

// The message naming the first location that is not set or not there (the folders must
// exist, and so must the folders of the two files); nothing when all are usable.
std::optional<std::string> CheckFactoryLocations(const FactoryLocations& locations);
