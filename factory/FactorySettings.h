#pragma once
// Where the factory keeps what the final customization needs: firmware images, setup
// folders, the shared certification file, the shared lots folder and the end-of-test
// marker. They are settings of the station (network shares are mounted where the
// installation likes), in the [factory] group of the installation settings file
// (tqrmon.ini): firmware_root, setup_root, certification_file, lots_folder,
// end_test_marker.
#include <optional>
#include <string>

struct FactoryLocations {
    std::string firmwareRoot;       // <root>/ZRB04/C4a1/ZRB04_4a1_V1.02r03.ebi
    std::string setupRoot;          // <root>/007 Some setup/...
    std::string certificationFile;  // the shared Cert.txt
    std::string lotsFolder;         // one delivery file per lot
    std::string endTestMarker;      // emptied after each successful run
};

// The [factory] group of an installation settings text; absent keys stay empty.
FactoryLocations ParseFactoryLocations(const std::string& iniText);
// From the installation settings file (empty locations when it is missing).
FactoryLocations LoadFactoryLocations();

// The message naming the first location that is not set or not there (the folders must
// exist, and so must the folders of the two files); nothing when all are usable.
std::optional<std::string> CheckFactoryLocations(const FactoryLocations& locations);
