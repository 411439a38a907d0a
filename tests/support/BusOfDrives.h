/*
 * Builds a bus of three virtual drives and points the program's own link at it, so one test can
 * talk to several nodes. The constructor adds the drives, starts the bus, clears the program's
 * global object model, commands structure, firmware version and connected flag, then shortens the
 * link's time-outs and opens the engine's port on the bus's slave path at 57600. The destructor
 * undoes this in reverse: it closes the port before stopping the bus, then restores the saved link
 * fields. The helpers find a drive by node and count what the drives logged, so tests can assert
 * how many requests or writes went out.
 */
#pragma once
// Three virtual drives on one bus with serial numbers of their own, and the program's
// link opened on it with short time-outs: node 3 (plain firmware, serial 0x111), node 5
// (indexing firmware, serial 0x222), node 9 (plain firmware, serial 0x333).
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "comm/Modbus.h"
#include "model/CommandsStructure.h"
#include "model/Connection.h"
#include "model/ObjectDictionary.h"
#include "sim/DriveIdentity.h"
#include "sim/SimBus.h"

class BusOfDrives {
public:
    static constexpr int kNodes[3] = {3, 5, 9};

    // The bus must start before the port is opened on its slave path; a failed start throws, so no
    // test runs on a half-built bus. The globals are cleared here because earlier tests may have
    // left a model or a connection behind.
    BusOfDrives() : bus_(sim::SimBusOptions{}) {
        const std::pair<const char*, uint32_t> drives[3] = {{"current", 0x111}, {"indexing", 0x222}, {"current", 0x333}};
        for (int i = 0; i < 3; ++i) {
            sim::DriveSettings s;
            s.node = uint8_t(kNodes[i]);
            s.firmware = *sim::FirmwarePreset(drives[i].first);
            s.identity.serialNumber = drives[i].second;
            bus_.AddDrive(s);
        }
        std::string error;
        if (!bus_.Start(error)) throw std::runtime_error(error);
        ClearObjectModel();
        CommandsStructure = {};
        FirmwareVersion = {};
        Connected = 0;
        LinkState& link = Link();
        // The whole link is copied, but the destructor puts back only the offline flag, both
        // time-outs and the two counters.
        saved_ = link;
        link.offline = 0;
        link.interCharTimeoutMs = 50;
        link.responseTimeoutMs = 150;
        Engine().timing.settleQuietMs = 20;
        // A failed open is reported but does not stop construction; the port's last error text
        // explains it.
        EXPECT_EQ(Engine().OpenPort(bus_.SlavePath(), 57600, 0), 0) << SerialPort().LastErrorText();
    }
    // Closing the port first means the engine no longer reads from the bus when it stops; the
    // settle time goes back to -1 and the model is cleared again for the next test.
    ~BusOfDrives() {
        Engine().ClosePort();
        bus_.Stop();
        Engine().timing.settleQuietMs = -1;
        ClearObjectModel();
        CommandsStructure = {};
        LinkState& link = Link();
        link.offline = saved_.offline;
        link.interCharTimeoutMs = saved_.interCharTimeoutMs;
        link.responseTimeoutMs = saved_.responseTimeoutMs;
        link.txCount = saved_.txCount;
        link.errorCount = saved_.errorCount;
    }
    BusOfDrives(const BusOfDrives&) = delete;
    BusOfDrives& operator=(const BusOfDrives&) = delete;

    // Linear search over the bus's drives by their current node number; a node that no drive
    // answers to throws invalid_argument rather than returning a wrong drive.
    sim::VirtualDrive& Drive(int node) {
        for (std::size_t i = 0; i < bus_.DriveCount(); ++i)
            if (bus_.Drive(i).Node() == node) return bus_.Drive(i);
        throw std::invalid_argument("no drive at node " + std::to_string(node));
    }
    // Writes (function 6 or 16) the drive heard since its log was last cleared.
    int Writes(int node) {
        int n = 0;
        // The comparison is a bool, so each function 6 or 16 request adds 1 and every other
        // function adds 0.
        for (const auto& r : Drive(node).RequestLog()) n += r.function == 6 || r.function == 16;
        return n;
    }
    // Sum over the three nodes of all logged requests, answered or not.
    int Requests() {
        int n = 0;
        for (int node : kNodes) n += int(Drive(node).RequestLog().size());
        return n;
    }
    void ClearLogs() {
        for (int node : kNodes) Drive(node).ClearRequestLog();
    }
    const std::string& SlavePath() const { return bus_.SlavePath(); }

private:
    sim::SimBus bus_;
    LinkState saved_;
};
