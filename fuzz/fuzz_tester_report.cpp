// Feeds arbitrary text to the tester report reader: a record that passes the checks
// always gives calibration values the drive can store (every field reads back, the
// analog offsets stay within the ADC's 0 to 1023).
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "factory/Calibration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // The first line is the board text to look for, the rest the report.
    const std::string all(reinterpret_cast<const char*>(data), size);
    const auto nl = all.find('\n');
    const std::string board = nl == std::string::npos ? std::string() : all.substr(0, nl);
    std::istringstream report(nl == std::string::npos ? all : all.substr(nl + 1));
    const ReportSearch search = SearchTesterReport(report, board);
    if (search.matched && search.records == 0) std::abort();
    if (!search.matched || CheckTolerances(search.record) || CheckCompleteness(search.record)) return 0;
    CalibrationFields fields;
    ComputeCalibration(search.record, BoardFamilyOf(board), fields);
    fields.SENSTYPE = 1;
    fields.AVTEMP = fields.AVVBUS = "0.5";
    fields.MOTTHWL = fields.MOTTHPL = "80";
    fields.SNUM = fields.PCODE = fields.RNUM = "1";
    const ImagesOrRefusal built = BuildCalibrationImages(fields, {});
    if (!built.images) std::abort();
    for (const std::string* offset : {&fields.AI00VOFF, &fields.AI10VOFF})
        if (std::atoi(offset->c_str()) < 0 || std::atoi(offset->c_str()) > 1023) std::abort();
    return 0;
}
