#pragma once
// The program's link opened on a virtual drive, with short time-outs, and helpers to
// read what the drive heard.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "comm/Modbus.h"
#include "model/CommandsStructure.h"
#include "model/Connection.h"
#include "model/ObjectDictionary.h"
#include "tests/support/SimFixture.h"

// The data bytes of a logged write of several registers: after the 7-byte head, before
// the CRC.
inline std::vector<uint8_t> DataOf(const sim::LoggedRequest& r) { return {r.frame.begin() + 7, r.frame.end() - 2}; }

// (function, first register, count) of one request.
using Request = std::tuple<int, int, int>;

class LinkOnDrive {
public:
    explicit LinkOnDrive(SimFixtureOptions options = {}) : sim_(options) {
        ClearObjectModel();
        CommandsStructure = {};
        CommandsStructureBackup = {};
        FirmwareVersion = {};
        Connected = 0;
        LinkState& link = Link();
        saved_ = link;
        link.offline = 0;
        link.interCharTimeoutMs = 50;
        link.responseTimeoutMs = 150;
        EXPECT_EQ(Engine().OpenPort(sim_.SlavePath(), sim_.Baud(), 0), 0) << SerialPort().LastErrorText();
    }
    ~LinkOnDrive() {
        Engine().ClosePort();
        ClearObjectModel();
        CommandsStructure = {};
        // Leave the program's link as it was found, counters included: the faults
        // injected here must not show in another test's statistics.
        LinkState& link = Link();
        link.offline = saved_.offline;
        link.interCharTimeoutMs = saved_.interCharTimeoutMs;
        link.responseTimeoutMs = saved_.responseTimeoutMs;
        link.txCount = saved_.txCount;
        link.errorCount = saved_.errorCount;
    }

    sim::VirtualDrive& Drive() { return sim_.Drive(); }

    std::vector<Request> Requests() const {
        std::vector<Request> out;
        for (const auto& r : const_cast<SimFixture&>(sim_).Drive().RequestLog())
            out.emplace_back(r.function, r.first, r.count);
        return out;
    }
    std::vector<sim::LoggedRequest> Log() { return sim_.Drive().RequestLog(); }
    void ClearLog() { sim_.Drive().ClearRequestLog(); }
    void FailRegister(uint16_t reg, int count = -1) {
        sim_.Drive().AddFault({.kind = sim::FaultKind::Exception, .arg = 4, .reg = reg, .count = count});
    }

private:
    SimFixture sim_;
    LinkState saved_;
};
