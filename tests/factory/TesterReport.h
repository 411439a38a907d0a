#pragma once
// Board tester reports built for tests: records of 30 lines with the measurements at the
// tester's fixed positions (column A at 23, column B at 52) and the dividers as single
// characters.
#include <map>
#include <string>

#include "factory/Calibration.h"

struct TesterRecordText {
    std::string board = "AB123453500A0302";  // the identification line's board text
    // A measurement absent from the map leaves its column blank.
    std::map<Measure, std::string> values;
    char vaapDiv = '3', vbbpDiv = '3', vaanDiv = '3', vbbnDiv = '3';

    // A board that passes every check, with values whose results are easy to work out.
    static TesterRecordText Good(std::string board = "AB123453500A0302") {
        TesterRecordText r;
        r.board = std::move(board);
        r.values = {{Measure::VCC, "14.5"},    {Measure::P5, "5.0"},      {Measure::P33, "3.3"},
                    {Measure::VREF, "3.0"},    {Measure::pVA, "5.0"},     {Measure::M11, "0.0"},
                    {Measure::M12A, "0.1"},    {Measure::M12B, "0.0"},    {Measure::M13A, "0.0"},
                    {Measure::M13B, "0.9"},    {Measure::M14A, "1.2"},    {Measure::VAA_Rp, "-0.6"},
                    {Measure::VBB_Rp, "-0.6"}, {Measure::VAA_Rn, "0.9"},  {Measure::VBB_Rn, "0.6"},
                    {Measure::VAA_p, "0.26"},  {Measure::VBB_p, "0.27"},  {Measure::VAA_n, "-0.26"},
                    {Measure::VBB_n, "-0.27"}, {Measure::M18, "1.5"},     {Measure::M19A, "0.3"},
                    {Measure::M19B, "2.1"},    {Measure::M20, "0.3"},     {Measure::AIN0_OFF, "1.5"},
                    {Measure::AIN0_GAIN, "1.2"}, {Measure::AIN1_OFF, "0.75"}, {Measure::AIN1_GAIN, "2.5"}};
        return r;
    }

    std::string Text() const {
        struct ReportSlot {
            int line;
            Measure a, b;
        };
        // Measure::Count in the second slot marks a line that holds only a column A value; Put
        // skips it.
        const ReportSlot kReportSlots[] = {
            {9, Measure::VCC, Measure::P5},         {10, Measure::P33, Measure::VREF},
            {11, Measure::pVA, Measure::M11},       {12, Measure::M12A, Measure::M12B},
            {13, Measure::M13A, Measure::M13B},     {14, Measure::M14A, Measure::VAA_Rp},
            {15, Measure::VBB_Rp, Measure::VAA_Rn}, {16, Measure::VBB_Rn, Measure::VAA_p},
            {17, Measure::VBB_p, Measure::VAA_n},   {18, Measure::VBB_n, Measure::M18},
            {19, Measure::M19A, Measure::M19B},     {20, Measure::M20, Measure::Count},
            {25, Measure::AIN0_OFF, Measure::Count}, {27, Measure::AIN0_GAIN, Measure::Count},
            {28, Measure::AIN1_OFF, Measure::Count}, {30, Measure::AIN1_GAIN, Measure::Count}};
        std::string text = "   DALK s.n.c. - board test report\r\n";
        for (int n = 2; n <= 30; ++n) {
            std::string line(64, ' ');
            // Single-digit numbers get a trailing space, so the label is seven characters for
            // every n and the fixed columns after it line up on every line.
            line.replace(0, 8, "Test " + std::to_string(n) + (n < 10 ? " " : ""));
            if (n == 7) line = "Board identification: " + board;
            for (const ReportSlot& s : kReportSlots) {
                if (s.line != n) continue;
                Put(line, 23, s.a);
                Put(line, 52, s.b);
            }
            // Dividers go in after the values, at columns 17 and 46, left of the value columns 23
            // and 52.
            if (n == 16) line[46] = vaapDiv;
            if (n == 17) {
                line[17] = vbbpDiv;
                line[46] = vaanDiv;
            }
            if (n == 18) line[17] = vbbnDiv;
            while (!line.empty() && line.back() == ' ') line.pop_back();
            text += line + "\r\n";
        }
        return text;
    }

private:
    void Put(std::string& line, std::size_t at, Measure m) const {
        const auto v = values.find(m);
        if (m == Measure::Count || v == values.end()) return;
        // The value overwrites as many spaces as it has characters, so the rest of the line keeps
        // its position.
        line.replace(at, v->second.size(), v->second);
    }
};
