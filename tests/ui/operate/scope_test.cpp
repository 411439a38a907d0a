// The scope window against the virtual drive: charting watch lines from the poll, a
// failed read as a gap, fast mode's block reads, the connection, and the saved CSV.
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QLineSeries>
#include <QPointer>
#include <QTemporaryDir>
#include <QValueAxis>
#include <fstream>
#include <sstream>

#include "app/ui/ScopeInstall.h"
#include "operate/ui/TScope.h"
#include "tests/ui/app/AppFixture.h"

namespace {

constexpr uint16_t kUserLongVar0 = 0x0000;  // two registers, signed
constexpr uint16_t kAnalogIn0 = 0x1110;     // one register
constexpr uint16_t kAnalogIn1 = 0x1111;

class ScopeTest : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        InstallScopeWindows(*form);
        form->Connect();
        ASSERT_EQ(Connected, 1);
    }
    void TearDown() override {
        delete scope.data();
        AppFixture::TearDown();
    }
    // Charts the given watch lines with a clock the test sets.
    void Chart(std::initializer_list<uint16_t> objects) {
        for (uint16_t index : objects) ASSERT_TRUE(form->AddWatchObject(index));
        for (int i = 0; i < form->Lista_Mon->count(); ++i) form->Lista_Mon->item(i)->setSelected(true);
        scope = ChartWatchLines(*form);
        ASSERT_TRUE(scope);
        scope->clock = [this] { return now; };
    }
    // One poll at time t after setting the drive's values.
    void PollAt(double t, int32_t longVar, uint16_t analog) {
        sim.Drive().SetRegister32(kUserLongVar0, uint32_t(longVar));
        sim.Drive().SetRegister(kAnalogIn0, analog);
        now = t;
        Poll();
    }
    double now = 0;
    QPointer<TScope> scope;
};

TEST_F(ScopeTest, ChartsTheValuesTheDriveHeldAtThoseTimes) {
    Chart({kUserLongVar0, kAnalogIn0});
    ASSERT_EQ(scope->Channels().size(), 2u);
    EXPECT_EQ(scope->Channels()[1].name, "Analog_In[0]");
    const struct {
        double t;
        int32_t longVar;
        uint16_t analog;
    } held[] = {{1.0, -5, 100}, {2.0, 9, 250}, {3.5, 70000, 4}};
    for (const auto& h : held) PollAt(h.t, h.longVar, h.analog);

    const ScopeBuffer& b = scope->Buffer();
    ASSERT_EQ(b.Size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(b.Time(i), held[i].t);
        EXPECT_EQ(b.Value(i, 0), held[i].longVar);
        EXPECT_EQ(b.Value(i, 1), held[i].analog);
    }
    scope->PauseClick();
    scope->ShowTimes(0, 4);
    const auto runs = scope->DrawnRuns(0);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], (QList<QPointF>{{1, -5}, {2, 9}, {3.5, 70000}}));
    // Each axis has followed its values, without a click.
    EXPECT_LE(scope->ValueAxis(0)->min(), -5);
    EXPECT_GE(scope->ValueAxis(0)->max(), 70000);
    EXPECT_LE(scope->ValueAxis(1)->min(), 4);
    EXPECT_GE(scope->ValueAxis(1)->max(), 250);
    scope->SetCursorTime(2.1);
    EXPECT_EQ(scope->CursorLabel->text(), "Cursor 2.100 s:  User_Long_Var[0] = 9  Analog_In[0] = 250");
    // Autoscale gives each series its own range.
    scope->AutoscaleClick();
    EXPECT_LE(scope->ValueAxis(0)->min(), -5);
    EXPECT_GE(scope->ValueAxis(0)->max(), 70000);
    EXPECT_LE(scope->ValueAxis(1)->min(), 4);
    EXPECT_LE(scope->ValueAxis(1)->max(), 1000);
    // Pausing held the view, not the recording.
    PollAt(5, 1, 1);
    EXPECT_EQ(b.Size(), 4u);
    EXPECT_EQ(scope->ViewEnd(), 4);
}

TEST_F(ScopeTest, AFailedReadIsAGapNeverAValue) {
    Chart({kUserLongVar0, kAnalogIn0});
    PollAt(1, 10, 100);
    sim.Drive().AddFault(sim::FaultOn(sim::FaultKind::NoReply, kAnalogIn0, 3));
    PollAt(2, 20, 200);
    PollAt(3, 30, 300);
    const ScopeBuffer& b = scope->Buffer();
    ASSERT_EQ(b.Size(), 3u);
    EXPECT_EQ(b.Value(1, 0), 20);
    EXPECT_TRUE(ScopeIsUnread(b.Value(1, 1)));
    EXPECT_EQ(b.Value(2, 1), 300);
    scope->PauseClick();
    scope->ShowTimes(0, 4);
    EXPECT_EQ(scope->DrawnRuns(1), (std::vector<QList<QPointF>>{{{1, 100}}, {{3, 300}}}));
    EXPECT_EQ(scope->DrawnRuns(0).size(), 1u);
    scope->SetCursorTime(2);
    EXPECT_EQ(scope->CursorLabel->text(), "Cursor 2.000 s:  User_Long_Var[0] = 20  Analog_In[0] = ----");

    // The saved CSV leaves the value out.
    QTemporaryDir dir;
    script.files.push_back(dir.filePath("scope.csv"));
    scope->SaveCsvClick();
    std::ifstream in(dir.filePath("scope.csv").toStdString());
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "time_s,User_Long_Var[0],Analog_In[0] (mV)\n1.000,10,100\n2.000,20,\n3.000,30,300\n");
}

TEST_F(ScopeTest, FastModeReadsConsecutiveObjectsInOneRequestAndHoldsThePoll) {
    Chart({kAnalogIn0, kAnalogIn1});
    sim.Drive().SetRegister(kAnalogIn0, 11);
    sim.Drive().SetRegister(kAnalogIn1, 22);
    form->Timer1->start();
    scope->FastMode->setChecked(true);
    EXPECT_FALSE(form->Timer1->isActive()) << "the main poll waits";
    sim.Drive().ClearRequestLog();
    now = 7;
    scope->FastTick();  // samples back to back for a slice of time
    const auto log = sim.Drive().RequestLog();
    const std::size_t samples = scope->Buffer().Size();
    ASSERT_GE(samples, 2u);
    ASSERT_EQ(log.size(), samples) << "one request per sample";
    for (const auto& r : log) {
        EXPECT_EQ(r.first, kAnalogIn0);
        EXPECT_EQ(r.count, 2);
    }
    for (std::size_t i = 0; i < samples; ++i) {
        EXPECT_EQ(scope->Buffer().Value(i, 0), 11);
        EXPECT_EQ(scope->Buffer().Value(i, 1), 22);
    }
    // The poll's values do not mix in while fast mode reads.
    Poll();
    EXPECT_EQ(scope->Buffer().Size(), samples);

    // A disconnection ends fast mode and the recording; the samples stay.
    form->Disconnect();
    EXPECT_FALSE(scope->Recording());
    EXPECT_FALSE(scope->FastMode->isChecked());
    EXPECT_TRUE(form->Timer1->isActive()) << "the main poll is back";
    EXPECT_EQ(scope->StateLabel->text(), "Not connected: recording stopped");
    const std::size_t kept = scope->Buffer().Size();
    EXPECT_GE(kept, samples);
    scope->FastTick();
    EXPECT_EQ(scope->Buffer().Size(), kept) << "nothing read without a connection";
    EXPECT_EQ(scope->Buffer().Value(1, 0), 11);
}

// What the window paints: each line where its own axis puts it, from its first sample
// to its last, and nothing across a gap.
TEST_F(ScopeTest, LinesArePaintedOnTheirAxesAndAGapStaysBlank) {
    Chart({kUserLongVar0, kAnalogIn0});
    scope->resize(900, 560);
    scope->show();
    PollAt(1, 2, 100);
    sim.Drive().AddFault(sim::FaultOn(sim::FaultKind::NoReply, kAnalogIn0, 3));
    PollAt(2, 2, 200);
    PollAt(3, 2, 300);
    scope->PauseClick();
    scope->ShowTimes(0, 4);
    scope->ValueAxis(0)->setRange(0, 10);
    scope->ValueAxis(1)->setRange(0, 400);
    QCoreApplication::processEvents();
    const QImage image = scope->ScopeChart->grab().toImage();
    const QRectF area = scope->ScopeChart->chart()->plotArea();
    const QColor colours[] = {QColor(0, 114, 189), QColor(217, 83, 25)};
    const auto x = [&](double t) { return int(area.left() + t / 4 * area.width()); };
    // Pixels of a channel's colour in the column of time t, as heights on its axis.
    const auto column = [&](std::size_t channel, double t, int spread = 0) {
        std::vector<double> values;
        const double hi = scope->ValueAxis(channel)->max();
        for (int y = int(area.top()) + 1; y < int(area.bottom()); ++y)
            for (int dx = -spread; dx <= spread; ++dx)
                if (image.pixelColor(x(t) + dx, y) == colours[channel])
                    values.push_back((area.bottom() - y) / area.height() * hi);
        return values;
    };
    for (double t : {1.2, 2.0, 2.8}) {
        const auto at = column(0, t);
        ASSERT_FALSE(at.empty()) << "channel 0 at " << t;
        EXPECT_NEAR(at.front(), 2, 0.1) << t;
        EXPECT_LE(at.size(), 2u) << t;
    }
    EXPECT_TRUE(column(0, 0.5).empty()) << "nothing before the first sample";
    EXPECT_TRUE(column(0, 3.5).empty()) << "nothing after the last sample";
    EXPECT_TRUE(column(1, 2.0).empty()) << "no line across the failed read";
    EXPECT_TRUE(column(1, 1.5).empty());
    const auto first = column(1, 1.0, 1);
    ASSERT_FALSE(first.empty()) << "the lone sample before the gap is a point";
    EXPECT_NEAR(first.front(), 100, 400 / area.height() * 2);
}

TEST_F(ScopeTest, NothingToChartSaysWhatToDo) {
    EXPECT_EQ(ChartWatchLines(*form), nullptr);
    EXPECT_EQ(script.Last().text, "Add the objects to chart to the watch list first, then select their lines.");
}

}  // namespace
