/*
 * Converts between a commands-structure record and the text fields of its editing form, and
 * between the record and a STRUCT_CMD text file. FormFromRecord clamps the work mode and command
 * count, and decodes each entry's command, parameter variable and gear source into list positions.
 * RecordFromForm parses every text field with range checks into a copy and writes the caller's
 * record only when all of them pass. The file side formats the record line by line, and parses it
 * back over a base record: a header, up to kCommandEntries command lines and an optional
 * ANALOG_SCALE line.
 */
#include "config/IndexTable.h"

#include "common/SafeFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "common/Text.h"
#include "model/ConfigurationFile.h"

namespace {

// Trims leading and trailing blanks and tabs, allows one sign, then requires digits only. "", "-"
// and "12a" give nullopt, and so does a value outside lo..hi. Example: " -40 " gives -40.
std::optional<long long> ParseDecimal(const std::string& input, long long lo, long long hi) {
    const auto first = input.find_first_not_of(" \t");
    if (first == std::string::npos) return std::nullopt;
    const std::string text = input.substr(first, input.find_last_not_of(" \t") - first + 1);
    const std::size_t digits = (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (text.size() == digits || text.find_first_not_of("0123456789", digits) != std::string::npos) return std::nullopt;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    // ERANGE catches digit strings too long for long long before the range test.
    if (errno == ERANGE || v < lo || v > hi) return std::nullopt;
    return v;
}

}  // namespace

// Position 0 is never searched, and it is what any unmatched code gets.
int CommandPosition(uint16_t code) {
    for (int p = 1; p < kCommandItems; ++p)
        if (kCommandItemCodes[p] == code) return p;
    return 0;
}

bool CommandTakesParameter(int position) { return position == 3 || position == 4; }

CommandsForm FormFromRecord(const CommandsStructureRecord& record) {
    CommandsForm form;
    // An out-of-range work mode falls back to 0. numCmds is clamped to 0..ModalityMaxCommands of
    // that mode.
    form.workMode = record.WorkMode >= 0 && record.WorkMode < kWorkModes ? record.WorkMode : 0;
    form.numCmds = std::max(0, std::min(int(record.NumCmds), ModalityMaxCommands(form.workMode)));
    form.anMinSpeed = std::to_string(record.AnMinSpeed);
    form.anMaxSpeed = std::to_string(record.AnMaxSpeed);
    form.anMinScale = std::to_string(record.AnMinScale);
    form.anMaxScale = std::to_string(record.AnMaxScale);
    form.anZeroTol = std::to_string(record.AnZeroTol);
    form.egMaxSpeed = std::to_string(record.EgMaxSpeed);
    for (int r = 0; r < kCommandEntries; ++r) {
        const CommandEntry& e = record.Commands[std::size_t(r)];
        CommandRowForm& row = form.rows[std::size_t(r)];
        row.command = CommandPosition(e.Cmd());
        row.param = std::to_string(e.Par0());
        // The low byte of ParVar names the variable. It counts only when kParVarFlag is set and
        // the byte lies in the variable range, and its list position is counted from
        // kFirstParameterVariable.
        const int variable = e.ParVar() & 0xFF;
        row.variable = (e.ParVar() & kParVarFlag) != 0 && variable >= kFirstParameterVariable &&
                       variable <= kLastParameterVariable;
        row.variablePos = row.variable ? variable - kFirstParameterVariable : 0;
        // A Vel from -1 down to -kGearSources selects a gear source, so -1 is position 0. Negating
        // in int64 keeps INT32_MIN from overflowing, and that value stays a plain speed.
        row.gear = e.Vel() < 0 && -int64_t(e.Vel()) <= kGearSources;
        row.gearPos = row.gear ? int(-int64_t(e.Vel()) - 1) : 0;
        row.vel = row.gear ? "0" : std::to_string(e.Vel());
        row.accel = std::to_string(e.Accel());
        row.decel = std::to_string(e.Decel());
    }
    return form;
}

std::optional<FormError> RecordFromForm(const CommandsForm& form, CommandsStructureRecord& record) {
    // Works on a copy, so a field that fails leaves record untouched. The error names the first
    // failing field: rows in order, then the header fields.
    CommandsStructureRecord next = record;
    auto field = [](const std::string& text, const std::string& name, long long lo, long long hi,
                    long long& out) -> std::optional<FormError> {
        const auto v = ParseDecimal(text, lo, hi);
        if (!v) {
            char message[160];
            std::snprintf(message, sizeof message, "Invalid value in %s: type a decimal integer from %lld to %lld.",
                          name.c_str(), lo, hi);
            return FormError{name, message};
        }
        out = *v;
        return std::nullopt;
    };
    long long v = 0;
    for (int r = 0; r < kCommandEntries; ++r) {
        const CommandRowForm& row = form.rows[std::size_t(r)];
        CommandEntry& e = next.Commands[std::size_t(r)];
        const std::string n = std::to_string(r + 1);
        // An out-of-range list position writes command code 0.
        e.SetCmd(row.command > 0 && row.command < kCommandItems ? kCommandItemCodes[row.command] : 0);
        if (auto err = field(row.param, "Param" + n, INT32_MIN, INT32_MAX, v)) return err;
        e.SetPar0(int32_t(v));
        // The inverse of the decoding in FormFromRecord: the flag plus the variable number.
        e.SetParVar(row.variable ? uint16_t(kParVarFlag + row.variablePos + kFirstParameterVariable) : 0);
        if (row.gear) {
            // Gear position 0 becomes Vel -1, and the Vel text is not parsed at all.
            e.SetVel(-1 - row.gearPos);
        } else {
            if (auto err = field(row.vel, "Vel" + n, INT32_MIN, INT32_MAX, v)) return err;
            e.SetVel(int32_t(v));
        }
        // Accel and Decel must fit 0..65535.
        if (auto err = field(row.accel, "Accel" + n, 0, 0xFFFF, v)) return err;
        e.SetAccel(uint16_t(v));
        if (auto err = field(row.decel, "Decel" + n, 0, 0xFFFF, v)) return err;
        e.SetDecel(uint16_t(v));
    }
    // numCmds and workMode are taken from the form as they are, without the clamping
    // FormFromRecord applies.
    next.NumCmds = form.numCmds;
    // Pairs each header text with the field name used in its error message and with the record
    // field it fills.
    const std::pair<const std::string*, std::pair<const char*, int32_t*>> header[] = {
        {&form.anMinSpeed, {"AN_MIN_S", &next.AnMinSpeed}},   {&form.anMaxSpeed, {"AN_MAX_S", &next.AnMaxSpeed}},
        {&form.anMinScale, {"AN_MINSCALE", &next.AnMinScale}}, {&form.anMaxScale, {"AN_MAXSCALE", &next.AnMaxScale}},
        {&form.anZeroTol, {"AN_0T", &next.AnZeroTol}},         {&form.egMaxSpeed, {"EGMS", &next.EgMaxSpeed}},
    };
    for (const auto& [text, target] : header) {
        if (auto err = field(*text, target.first, INT32_MIN, INT32_MAX, v)) return err;
        *target.second = int32_t(v);
    }
    next.WorkMode = form.workMode;
    record = next;
    return std::nullopt;
}

bool IndexingFirmwareText(const std::string& text) {
    // These are the same characters WorkingCycleBase reads; "02" is the base 0x20 that gets the
    // indexing items.
    return text.size() >= 9 && text[7] == '0' && text[8] == '2';
}

// ---- file ---------------------------------------------------------------------------------

std::string FormatCommandsStructureFile(const CommandsStructureRecord& r) {
    // A header line, then one line for each of all kCommandEntries entries, then the analog
    // scales, each ending in CR LF. ParVar passes through int16_t, so 0x8005 prints as ffff8005.
    std::string out = "STRUCT_CMD\r\n";
    char line[160];
    std::snprintf(line, sizeof line, "%x %x %d %d %d %d\r\n", unsigned(r.NumCmds), unsigned(r.PtrCmd), int(r.WorkMode),
                  int(r.AnMinSpeed), int(r.AnMaxSpeed), int(r.EgMaxSpeed));
    out += line;
    for (const CommandEntry& e : r.Commands) {
        std::snprintf(line, sizeof line, "%x %d %d %d %d %x\r\n", unsigned(e.Cmd()), int(e.Par0()), int(e.Accel()),
                      int(e.Decel()), int(e.Vel()), unsigned(int16_t(e.ParVar())));
        out += line;
    }
    std::snprintf(line, sizeof line, "ANALOG_SCALE %d %d %d\r\n", int(r.AnMinScale), int(r.AnMaxScale),
                  int(r.AnZeroTol));
    out += line;
    return out;
}

std::optional<StructFileContent> ParseCommandsStructureFile(const std::string& text, const CommandsStructureRecord& base,
                                                          std::string& error) {
    const std::vector<std::string> lines = SplitTextLines(text);
    std::size_t i = 0;
    while (i < lines.size() && lines[i] != "STRUCT_CMD") ++i;
    // Lines before the first exact STRUCT_CMD line are skipped. Both the marker and the header
    // line after it must be present.
    if (i == lines.size() || i + 1 >= lines.size()) {
        error = "no STRUCT_CMD section with its header line";
        return std::nullopt;
    }
    StructFileContent c;
    c.record = base;
    auto bad = [&](std::size_t n, const std::string& why) {
        error = "line " + std::to_string(n + 1) +
                (why.empty() ? " is not in the commands-structure format: " + lines[n] : ": " + why + ": " + lines[n]);
        return std::nullopt;
    };
    std::string why;
    {
        ConfigCommandsHeader h;
        if (ParseConfigHeaderLine(lines[++i], h, why) != ConfigFileStatus::Ok) return bad(i, why);
        ApplyCommandsHeader(h, c.record);
    }
    for (++i; i < lines.size(); ++i) {
        const auto w = SplitWords(lines[i]);
        if (w.empty()) continue;
        // An ANALOG_SCALE line may come anywhere after the header, and the last one wins.
        if (w[0] == "ANALOG_SCALE") {
            if (w.size() != 4) return bad(i, "");
            const auto a = ParseDecimal(w[1], INT32_MIN, INT32_MAX), b = ParseDecimal(w[2], INT32_MIN, INT32_MAX),
                       z = ParseDecimal(w[3], INT32_MIN, INT32_MAX);
            if (!a || !b || !z) return bad(i, "");
            c.record.AnMinScale = int32_t(*a);
            c.record.AnMaxScale = int32_t(*b);
            c.record.AnZeroTol = int32_t(*z);
            c.hasScales = true;
            continue;
        }
        // Blank lines and command lines past the first kCommandEntries are skipped without being
        // parsed.
        if (c.commandLines == kCommandEntries) continue;  // only the first sixteen count
        ConfigCommandLine line;
        if (ParseConfigCommandLine(lines[i], line, why) != ConfigFileStatus::Ok) return bad(i, why);
        // Entries after the last parsed line keep their values from base.
        ApplyCommandLine(line, c.record.Commands[std::size_t(c.commandLines++)]);
    }
    return c;
}
