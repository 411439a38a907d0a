// How Get from Drive and Send to Drive end early: the user cancels at an object
// boundary, or the drive falls silent part-way (two exchanges without a reply byte end
// it at once). A drive that answers with exceptions is not a dead drive.
#include <gtest/gtest.h>

#include "comm/Modbus.h"
#include "config/ObjectsConfig.h"
#include "tests/model/DriveFixture.h"

namespace {

int Rows() { return ActiveDictionaryRows(); }

class TransferEnds : public ::testing::Test {
protected:
    TransferEnds() {
        EXPECT_TRUE(ConnectDrive(1).connected);
        Engine().timing.settleQuietMs = 20;
        for (int row = 0; row < Rows(); ++row) ObjectValueCache[std::size_t(row)].intValue = 4321;
    }
    ~TransferEnds() override { Engine().timing.settleQuietMs = -1; }

    // A progress callback that silences the drive when the transfer reaches `step`.
    OperationProgress SilenceAt(int step) {
        OperationProgress p;
        p.report = [this, step](int done, int, const std::string&) {
            if (done == step) d.Drive().AddFault(sim::FaultAtRate(sim::FaultKind::NoReply, 100));
            return true;
        };
        return p;
    }

    LinkOnDrive d;
};

TEST_F(TransferEnds, GetStopsAtOnceWhenTheDriveFallsSilent) {
    const ObjectTransferResult r = GetObjectsFromDrive(1, SilenceAt(10));
    EXPECT_EQ(r.end, OperationEnd::ConnectionLost);
    EXPECT_EQ(r.done, 12);  // the two silent objects, then no more
    EXPECT_EQ(r.failedRows, (std::vector<int>{10, 11}));
    EXPECT_EQ(ObjectValueCache[11].intValue, 4321);  // not read: unchanged
    EXPECT_EQ(ObjectValueCache[12].intValue, 4321);  // never asked
    EXPECT_NE(r.report.find("Connection with drive lost after 12 of " + std::to_string(Rows()) +
                            " objects: the objects after them were not read."),
              std::string::npos)
        << r.report;
}

TEST_F(TransferEnds, ExceptionRepliesAreNoDeadLink) {
    OperationProgress refuseAll;  // from the first object on, every request gets an exception
    refuseAll.report = [this](int done, int, const std::string&) {
        if (done == 0) d.Drive().AddFault(sim::FaultAtRate(sim::FaultKind::Exception, 100, -1, 2));
        return true;
    };
    const ObjectTransferResult r = GetObjectsFromDrive(1, refuseAll);
    EXPECT_EQ(r.end, OperationEnd::Completed);
    EXPECT_EQ(int(r.failedRows.size()), Rows());
    EXPECT_EQ(r.done, Rows());
}

TEST_F(TransferEnds, CancelStopsAtAnObjectBoundary) {
    OperationProgress p;
    p.report = [](int done, int, const std::string&) { return done < 5; };
    d.ClearLog();
    const ObjectTransferResult r = GetObjectsFromDrive(1, p);
    EXPECT_EQ(r.end, OperationEnd::Cancelled);
    EXPECT_EQ(r.done, 5);
    EXPECT_EQ(d.Log().size(), 6u);  // the firmware read and five objects; nothing after them
    EXPECT_EQ(ObjectValueCache[5].intValue, 4321);
}

TEST_F(TransferEnds, SendStopsWhenTheDriveFallsSilent) {
    for (int row = 0; row < Rows(); ++row) ObjectValueCache[std::size_t(row)].selected = 1;
    const ObjectTransferResult r = SendObjectsToDrive(1, SilenceAt(3));
    EXPECT_EQ(r.end, OperationEnd::ConnectionLost);
    EXPECT_EQ(r.done, 5);
    EXPECT_NE(r.report.find("the objects after them were not written."), std::string::npos);
}

}  // namespace
