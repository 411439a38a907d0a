/*
 * Records theoretical and real speed samples from the drive and draws them on a chart, first live
 * and then page by page. Start asks the drive to begin and arms a single-shot timer; each tick
 * reads through TuningAcquisitionStep into store_, updates the progress bar and, at most every
 * kTuningLiveRefreshMs, redraws the newest page-width. Stop or Pause freezes the data.
 * ComputeTuningLayout then splits it into pages at the current zoom, which the arrow buttons, the
 * page box and the zoom buttons move through. EnterState keeps the buttons in step with the Idle,
 * Acquiring and Paused states. The scale bounds change by double-click, and the samples or the
 * chart can be saved.
 */
#include "operate/ui/TFdb_Tuning.h"

#include <QChart>
#include <QChartView>
#include <QCloseEvent>
#include <QGraphicsLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QValueAxis>
#include <QVBoxLayout>

#include "comm/LinkBusy.h"
#include "comm/Modbus.h"
#include "common/SafeFile.h"
#include "common/ui/DialogFlags.h"
#include "common/ui/LinkLost.h"
#include "common/ui/Prompts.h"
#include "common/ui/WindowPlaces.h"

namespace {

// The one message shown for every failed exchange in this window.
constexpr const char* kNoConnection = "Unable to establish a connection with the drive!";
const QColor kRealColour(0, 255, 0);        // lime
const QColor kTheoreticalColour(255, 0, 0);  // red
const QColor kZeroColour(192, 192, 192);     // silver
const QColor kGridColour(0, 128, 0);

// Pen width 1 in the given colour; the axes are attached later, once BuildChart has made them.
QLineSeries* Series(QChart* chart, const QColor& colour, const char* name) {
    auto* s = new QLineSeries;
    s->setObjectName(name);
    s->setPen(QPen(colour, 1));
    chart->addSeries(s);
    return s;
}

// Read-only, so the bound is changed only through the double-click that eventFilter passes to
// EditScale.
QLineEdit* ScaleField(const char* name, const char* text) {
    auto* e = new QLineEdit(text);
    e->setObjectName(name);
    e->setReadOnly(true);
    e->setToolTip("Double click to change value");
    e->setAlignment(Qt::AlignRight);
    e->setFixedWidth(80);
    return e;
}

// A filled square in the series colour, followed by the series name.
QLabel* Legend(const QColor& colour, const char* text) {
    auto* l = new QLabel(QString("<span style='color:%1'>&#9632;</span> %2").arg(colour.name(), text));
    l->setTextFormat(Qt::RichText);
    return l;
}

}  // namespace

// speedLimit_ sets the starting scale on every show. WA_DeleteOnClose destroys the dialog when it
// closes.
TFdb_Tuning::TFdb_Tuning(int32_t speedLimit, QWidget* parent)
    : QDialog(parent, kDialogFlags), speedLimit_(speedLimit) {
    setObjectName("TFdb_Tuning");
    setWindowTitle("Feedback Tuning");
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);

    // BuildChart also sets chart_, the three series and both axes, which every later draw uses.
    PerformanceGraph1 = new QChartView(BuildChart());
    PerformanceGraph1->setObjectName("PerformanceGraph1");
    PerformanceGraph1->setFixedSize(kTuningChartWidth, kTuningChartHeight);
    PerformanceGraph1->setFrameShape(QFrame::NoFrame);
    PerformanceGraph1->setRenderHint(QPainter::Antialiasing, false);
    PerformanceGraph1->setBackgroundBrush(Qt::black);

    // Placeholder times; FormShow sets them again each time the window opens.
    T_START = new QLabel("0 ms");
    T_START->setObjectName("T_START");
    DT = new QLabel;
    DT->setObjectName("DT");
    T_END = new QLabel("999 ms");
    T_END->setObjectName("T_END");
    auto* times = new QHBoxLayout;
    times->addWidget(T_START);
    times->addStretch(1);
    // DT is the time of one grid division, not a time on the axis: said beside it.
    auto* timeDivision = new QLabel("Div.:");
    timeDivision->setObjectName("DTCaption");
    times->addWidget(timeDivision);
    times->addWidget(DT);
    times->addStretch(1);
    times->addWidget(T_END);

    // EnterState hides this panel while idle and shows it during recording and pause.
    ProgressPanel = new QWidget;
    ProgressPanel->setObjectName("ProgressPanel");
    ProgressBar1 = new QProgressBar;
    ProgressBar1->setObjectName("ProgressBar1");
    // Matches the percentage that store_.ProgressPercent gives.
    ProgressBar1->setRange(0, 100);
    auto* pp = new QHBoxLayout(ProgressPanel);
    pp->setContentsMargins(0, 0, 0, 0);
    pp->addWidget(new QLabel("Data collection in progress.."));
    pp->addWidget(ProgressBar1, 1);

    auto* chartColumn = new QVBoxLayout;
    chartColumn->addWidget(PerformanceGraph1);
    chartColumn->addLayout(times);
    chartColumn->addWidget(ProgressPanel);

    // Right panel: scale, legend, division value, statistics.
    MAXSCALE = ScaleField("MAXSCALE", "9999999");
    MINSCALE = ScaleField("MINSCALE", "0");
    DV = new QLabel("0 Hz");
    DV->setObjectName("DV");
    ElapsedLabel = new QLabel("0 ms");
    ElapsedLabel->setObjectName("ElapsedLabel");
    SamplesLabel = new QLabel("0 camp.");
    SamplesLabel->setObjectName("SamplesLabel");
    NullsLabel = new QLabel("Nulls = 0");
    NullsLabel->setObjectName("NullsLabel");
    ComErrLabel = new QLabel("Com Err = 0");
    ComErrLabel->setObjectName("ComErrLabel");
    // Stretching rows 1, 7 and 9 keep MAXSCALE at the top and MINSCALE at the bottom, with the
    // legend and statistics between them.
    auto* right = new QGridLayout;
    right->addWidget(MAXSCALE, 0, 0);
    right->addWidget(new QLabel("Hz"), 0, 1);
    right->addWidget(Legend(kRealColour, "Real"), 2, 0, 1, 2);
    right->addWidget(Legend(kTheoreticalColour, "Theor."), 3, 0, 1, 2);
    auto* division = new QLabel("Div.:");
    right->addWidget(division, 5, 0, 1, 2);
    right->addWidget(DV, 6, 0, 1, 2);
    auto* stats = new QGroupBox("Statistics");
    auto* sl = new QVBoxLayout(stats);
    for (QLabel* l : {SamplesLabel, ElapsedLabel, NullsLabel, ComErrLabel}) sl->addWidget(l);
    right->addWidget(stats, 8, 0, 1, 2);
    right->setRowStretch(1, 1);
    right->setRowStretch(7, 1);
    right->setRowStretch(9, 1);
    right->addWidget(MINSCALE, 10, 0);
    right->addWidget(new QLabel("Hz"), 10, 1);

    // Bottom bar.
    BitBtn1 = new QPushButton(style()->standardIcon(QStyle::SP_MediaPlay), "Start");
    BitBtn1->setObjectName("BitBtn1");
    BitBtn1->setToolTip("Starts Data Acquisition");
    BitBtn2 = new QPushButton(style()->standardIcon(QStyle::SP_MediaStop), "Stop");
    BitBtn2->setObjectName("BitBtn2");
    BitBtn2->setToolTip("Stops Data Acquisition");
    Pause = new QPushButton(style()->standardIcon(QStyle::SP_MediaPause), "Pause");
    Pause->setObjectName("Pause");
    Pause->setToolTip("Holds the acquisition to look at the samples so far");
    SpeedButton2 = new QToolButton;
    SpeedButton2->setObjectName("SpeedButton2");
    SpeedButton2->setArrowType(Qt::LeftArrow);
    SpeedButton2->setToolTip("Previous Page");
    SpeedButton1 = new QToolButton;
    SpeedButton1->setObjectName("SpeedButton1");
    SpeedButton1->setArrowType(Qt::RightArrow);
    SpeedButton1->setToolTip("Next Page");
    ZoomGroup = new QGroupBox("Zoom");
    ZoomGroup->setObjectName("ZoomGroup");
    BitBtn3 = new QPushButton("-");
    BitBtn3->setObjectName("BitBtn3");
    BitBtn3->setToolTip("Zoom out");
    BitBtn4 = new QPushButton("+");
    BitBtn4->setObjectName("BitBtn4");
    BitBtn4->setToolTip("Zoom in");
    for (QPushButton* b : {BitBtn3, BitBtn4}) b->setFixedWidth(32);
    auto* zl = new QHBoxLayout(ZoomGroup);
    zl->setContentsMargins(4, 0, 4, 0);
    zl->setSpacing(2);
    zl->addWidget(BitBtn3);
    zl->addWidget(BitBtn4);
    PageN = new QLabel("0 of 0");
    PageN->setObjectName("PageN");
    PageN->setToolTip("Double click to go to page");
    PageN->setMinimumWidth(70);
    PageN->setFrameShape(QFrame::StyledPanel);
    PageN->setAlignment(Qt::AlignCenter);
    ExportCsv = new QPushButton("Save CSV");
    ExportCsv->setObjectName("ExportCsv");
    ExportCsv->setToolTip("Save the samples as a CSV file (time in ms, theoretical and real speed in Hz)");
    ExportPng = new QPushButton("Save PNG");
    ExportPng->setObjectName("ExportPng");
    ExportPng->setToolTip("Save the chart as a PNG picture");
    auto* bar = new QHBoxLayout;
    for (QWidget* w : std::initializer_list<QWidget*>{BitBtn1, BitBtn2, Pause, SpeedButton2, SpeedButton1, ZoomGroup})
        bar->addWidget(w);
    bar->addWidget(new QLabel("Page #"));
    bar->addWidget(PageN);
    // The page box no taller than the buttons beside it.
    PageN->setFixedHeight(BitBtn1->sizeHint().height());
    bar->addStretch(1);
    bar->addWidget(ExportCsv);
    bar->addWidget(ExportPng);

    auto* top = new QHBoxLayout;
    top->addLayout(chartColumn);
    top->addLayout(right);
    auto* layout = new QVBoxLayout(ScrollBody(this));
    layout->addLayout(top);
    layout->addLayout(bar);
    // The window takes the layout's size and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    // One shot per read, restarted after it for what is left of the 5 ms: a read that
    // took longer is followed by the next at once (a repeating timer would wait 5 ms
    // more after every late tick and cut the rate nearly in half at 115200 bit/s).
    Timer1->setSingleShot(true);
    Timer1->setInterval(kTuningTimerMs);
    Timer1->setTimerType(Qt::PreciseTimer);
    connect(Timer1, &QTimer::timeout, this, &TFdb_Tuning::Timer1Timer);
    connect(BitBtn1, &QPushButton::clicked, this, &TFdb_Tuning::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TFdb_Tuning::BitBtn2Click);
    connect(Pause, &QPushButton::clicked, this, &TFdb_Tuning::PauseClick);
    connect(SpeedButton1, &QToolButton::clicked, this, &TFdb_Tuning::SpeedButton1Click);
    connect(SpeedButton2, &QToolButton::clicked, this, &TFdb_Tuning::SpeedButton2Click);
    // "-" halves the zoom through Button1Click; "+" doubles it through Button2Click.
    connect(BitBtn3, &QPushButton::clicked, this, &TFdb_Tuning::Button1Click);
    connect(BitBtn4, &QPushButton::clicked, this, &TFdb_Tuning::Button2Click);
    connect(ExportCsv, &QPushButton::clicked, this, &TFdb_Tuning::ExportCsvClick);
    connect(ExportPng, &QPushButton::clicked, this, &TFdb_Tuning::ExportPngClick);
    // Read-only fields and a label emit no double-click signal, so eventFilter catches the
    // double-clicks instead.
    for (QWidget* w : std::initializer_list<QWidget*>{MINSCALE, MAXSCALE, PageN}) w->installEventFilter(this);
}

QChart* TFdb_Tuning::BuildChart() {
    chart_ = new QChart;
    chart_->setBackgroundBrush(Qt::black);
    chart_->setBackgroundRoundness(0);
    chart_->setMargins(QMargins());
    chart_->layout()->setContentsMargins(0, 0, 0, 0);
    chart_->legend()->hide();
    chart_->setAnimationOptions(QChart::NoAnimation);
    zero_ = Series(chart_, kZeroColour, "ZeroLine");
    theoretical_ = Series(chart_, kTheoreticalColour, "Theoretical");
    real_ = Series(chart_, kRealColour, "Real");
    axisX_ = new QValueAxis;
    axisY_ = new QValueAxis;
    // A grid line every 25 pixels: 20 columns across, 16 rows up.
    axisX_->setTickCount(kTuningChartWidth / kTuningGridPixels + 1);
    axisY_->setTickCount(kTuningChartHeight / kTuningGridPixels + 1);
    for (QValueAxis* a : {axisX_, axisY_}) {
        a->setLabelsVisible(false);
        a->setLineVisible(false);
        a->setGridLinePen(QPen(kGridColour, 1));
        a->setMinorGridLineVisible(false);
    }
    chart_->addAxis(axisX_, Qt::AlignBottom);
    chart_->addAxis(axisY_, Qt::AlignLeft);
    // Each series is attached to both axes so its points map through the axis ranges that DrawPage
    // and DrawLive set.
    for (QLineSeries* s : {zero_, theoretical_, real_}) {
        s->attachAxis(axisX_);
        s->attachAxis(axisY_);
    }
    // One page spans the chart width divided by the zoom, in ms.
    axisX_->setRange(0, kTuningChartWidth / kTuningZoomStart);
    // A fixed plot area filling the whole view, since the axes show no labels that would need
    // room.
    chart_->setPlotArea(QRectF(0, 0, kTuningChartWidth, kTuningChartHeight));
    return chart_;
}

// Takes the node of the current link at each call.
uint8_t TFdb_Tuning::Node() const { return uint8_t(Link().nodeId); }

void TFdb_Tuning::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous show events, such as a restore from minimised, skip FormShow and so keep the
    // recorded samples.
    if (!event->spontaneous()) FormShow();
}

void TFdb_Tuning::closeEvent(QCloseEvent* event) {
    // Not QDialog's: it would go through reject(), which is Stop here.
    FormClose();
    event->accept();
}

// Esc ends up here. It stops a recording or a pause; when idle it does nothing, so Esc never
// closes the window.
void TFdb_Tuning::reject() {
    if (BitBtn2->isEnabled()) BitBtn2Click();
}

bool TFdb_Tuning::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonDblClick) {
        if (watched == MINSCALE) MINSCALEDblClick();
        else if (watched == MAXSCALE) MAXSCALEDblClick();
        else if (watched == PageN) PageNDblClick();
        else return QDialog::eventFilter(watched, event);
        // The double-click has been handled, so it goes no further.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// ---- show, close, acquisition ------------------------------------------------------

void TFdb_Tuning::FormShow() {
    // Every show starts afresh: initial scale, empty store, page 0 of 0, idle buttons and start
    // zoom.
    scale_ = InitialTuningScale(speedLimit_);
    ShowScaleTexts();
    SetVerticalRange(scale_.range);
    store_.Clear();
    PageN->setText(QString::fromStdString(TuningPageText(0, 0)));
    EnterState(State::Idle);
    T_START->setText("0 ms");
    T_END->setText("999 ms");
    // The zoom is reset before RunLayout so the page layout is computed at the start zoom.
    layout_.zoom = kTuningZoomStart;
    RunLayout();
    const bool offline = Link().offline != 0;
    std::optional<float> spr;
    {
        LinkBusyGuard busy;
        spr = ReadTuningStepsPerRev(Node(), offline);
    }
    // On failure the message is shown and stepsPerRev_ keeps its previous value.
    if (!spr) {
        ShowDriveFailure(kNoConnection);
        return;
    }
    stepsPerRev_ = *spr;
}

void TFdb_Tuning::FormClose() { Timer1->stop(); }

void TFdb_Tuning::BitBtn1Click() {
    // If the drive refuses, the window stays idle with its old samples.
    if (StartTuningAcquisition(Node()) != 0) {
        ShowDriveFailure(kNoConnection);
        return;
    }
    store_.Clear();
    layout_.lastPage = 0;
    displayedPage_ = 0;
    currentPage_ = 0;
    PageN->setText(QString::fromStdString(TuningPageText(0, 0)));
    lastProgress_ = 0;
    ProgressBar1->setValue(0);
    EnterState(State::Acquiring);
    // acquisition_ times the whole recording for the Elapsed statistic.
    acquisition_.start();
    // Invalidating the timer makes the first tick redraw at once, whatever the refresh interval.
    lastLiveDraw_.invalidate();
    // With an empty store this clears the chart and sets the time texts for the start.
    DrawLive();
    Timer1->start();
}

void TFdb_Tuning::Timer1Timer() {
    // Stop and Pause leave the state, so a late timeout ends the chain of single shots here.
    if (state_ != State::Acquiring) return;
    QElapsedTimer tick;
    tick.start();
    if (LinkIsBusy()) {
        // The link is taken, so no read happens; the timer waits a full interval and tries again.
        Timer1->start(kTuningTimerMs);
        return;
    }
    switch (TuningAcquisitionStep(Node(), stepsPerRev_, store_)) {
    case TuningStepResult::ReadFailed:
        // The window stays recording: Stop shows what was gathered.
        Timer1->stop();
        ShowDriveFailure(kNoConnection);
        return;
    case TuningStepResult::Full:
        BitBtn2Click();
        return;
    case TuningStepResult::Sampled:
        break;
    }
    const int progress = store_.ProgressPercent();
    // The bar is updated only when the percentage changes.
    if (progress != lastProgress_) {
        lastProgress_ = progress;
        ProgressBar1->setValue(progress);
    }
    if (!lastLiveDraw_.isValid() || lastLiveDraw_.elapsed() >= kTuningLiveRefreshMs) {
        DrawLive();
        ShowStatistics(acquisition_.elapsed());  // the Statistics box follows the recording
    }
    // Waits only for what is left of the interval: with 5 ms and a 3 ms read, 2 ms; with a 7 ms
    // read, 0, so the next read comes at once.
    Timer1->start(int(std::max<qint64>(0, kTuningTimerMs - tick.elapsed())));
}

void TFdb_Tuning::BitBtn2Click() {
    // Also called from reject and from a full store, so a second call when already idle does
    // nothing.
    if (state_ == State::Idle) return;
    // The elapsed time is taken before anything else, so it covers the recording only.
    elapsedMs_ = acquisition_.elapsed();
    Timer1->stop();
    EnterState(State::Idle);
    ShowStatistics(elapsedMs_);
    // RunLayout sets page 0 and displayedPage_ to -1, so the next DrawPage(false) always draws.
    RunLayout();
    DrawPage(false);
}

void TFdb_Tuning::ShowStatistics(qint64 elapsedMs) {
    // The link's error count is shown as it stands, not reset here.
    ComErrLabel->setText(QString("Com Err = %1").arg(Link().errorCount));
    SamplesLabel->setText(QString("%1 samples").arg(store_.Count()));
    ElapsedLabel->setText(QString("%1 ms").arg(elapsedMs));
    NullsLabel->setText(QString("Nulls = %1").arg(store_.Nulls()));
}

void TFdb_Tuning::PauseClick() {
    if (state_ == State::Acquiring) {
        Timer1->stop();
        EnterState(State::Paused);
        RunLayout();
        // RunLayout went back to page 0, so the page is set after it to show the end of the
        // recording.
        currentPage_ = layout_.lastPage;  // the newest samples
        DrawPage(false);
        ShowPageTexts();
        return;
    }
    // Resume: store_ is not cleared, so the new samples are appended after the old ones.
    if (state_ != State::Paused) return;
    // The drive kept sampling meanwhile: its buffer holds samples of the pause.
    const int32_t errors = Link().errorCount;
    const int rc = StartTuningAcquisition(Node());
    Link().errorCount += errors;
    if (rc != 0) {
        ShowDriveFailure(kNoConnection);
        return;
    }
    EnterState(State::Acquiring);
    lastLiveDraw_.invalidate();
    DrawLive();
    Timer1->start();
}

// Idle: Start is enabled, Stop and Pause disabled, paging and zoom available. Acquiring: only Stop
// and Pause, with no paging, zoom or export. Paused: like acquiring, but paging, zoom and export
// return and Pause reads Resume. CSV export also needs at least one sample.
void TFdb_Tuning::EnterState(State state) {
    state_ = state;
    const bool idle = state == State::Idle, acquiring = state == State::Acquiring;
    BitBtn1->setEnabled(idle);
    BitBtn2->setEnabled(!idle);
    Pause->setEnabled(!idle);
    Pause->setText(state == State::Paused ? "Resume" : "Pause");
    ZoomGroup->setEnabled(!acquiring);
    SpeedButton1->setEnabled(!acquiring);
    SpeedButton2->setEnabled(!acquiring);
    ProgressPanel->setVisible(!idle);
    ExportCsv->setEnabled(!acquiring && store_.Count() > 0);
    ExportPng->setEnabled(!acquiring);
}

// ---- chart ---------------------------------------------------------------------------

void TFdb_Tuning::SetVerticalRange(int64_t range) { axisY_->setRange(0, double(std::max<int64_t>(range, 1))); }

// DV is the height of one grid division in Hz, and DT the time of one division at the current
// zoom.
void TFdb_Tuning::ShowScaleTexts() {
    MINSCALE->setText(QString::number(scale_.min));
    MAXSCALE->setText(QString::number(scale_.max));
    DV->setText(QString("%1 Hz").arg(TuningDivisionHz(scale_)));
    DT->setText(QString::fromStdString(TuningDivisionTimeText(layout_.zoom)));
}

// Recomputes pages for the current zoom and sample count. Setting displayedPage_ to -1 makes the
// next DrawPage draw even if the page number is unchanged.
void TFdb_Tuning::RunLayout() {
    layout_ = ComputeTuningLayout(layout_.zoom, store_.Count());
    DT->setText(QString::fromStdString(TuningDivisionTimeText(layout_.zoom)));
    DV->setText(QString("%1 Hz").arg(TuningDivisionHz(scale_)));
    displayedPage_ = -1;
    currentPage_ = 0;
    ShowPageTexts();
}

void TFdb_Tuning::ShowPageTexts() { PageN->setText(QString::fromStdString(TuningPageText(currentPage_, layout_.lastPage))); }

// samples holds store indices in order; each is placed msPerColumn after the one before, starting
// at firstX. An empty list empties all three series.
void TFdb_Tuning::PlotSamples(const std::vector<int>& samples, double firstX, double msPerColumn) {
    QList<QPointF> real, theoretical;
    real.reserve(qsizetype(samples.size()));
    theoretical.reserve(qsizetype(samples.size()));
    double x = firstX;
    for (int i : samples) {
        real.append(QPointF(x, double(TuningPlotValue(scale_, store_[i].real))));
        theoretical.append(QPointF(x, double(TuningPlotValue(scale_, store_[i].theoretical))));
        x += msPerColumn;
    }
    QList<QPointF> zero;
    if (const auto y = TuningZeroLine(scale_); y && !samples.empty())
        zero = {QPointF(firstX, double(*y)), QPointF(x - msPerColumn, double(*y))};
    zero_->replace(zero);
    theoretical_->replace(theoretical);
    real_->replace(real);
}

// The page times always update, but the series are replotted only when there are samples and the
// page changed or forced is set.
void TFdb_Tuning::DrawPage(bool forced) {
    T_START->setText(QString::fromStdString(TuningPageStartText(currentPage_, layout_.zoom)));
    T_END->setText(QString::fromStdString(TuningPageEndText(currentPage_, layout_.zoom)));
    if (store_.Count() == 0) return;
    if (!forced && currentPage_ == displayedPage_) return;
    displayedPage_ = currentPage_;
    // For example, zoom 2 on a 500-pixel chart gives 250 ms pages, and page 3 then spans 750 to
    // 1000 ms.
    const double pageMs = kTuningChartWidth / layout_.zoom;
    axisX_->setRange(pageMs * currentPage_, pageMs * (currentPage_ + 1));
    PlotSamples(TuningPageSamples(layout_, store_.Count(), currentPage_), pageMs * currentPage_,
                layout_.columnWidth / layout_.zoom);
}

// Restarts the throttle timer that Timer1Timer checks before calling this again.
void TFdb_Tuning::DrawLive() {
    lastLiveDraw_.start();
    // The newest page-width of samples, the last one at the right edge.
    const TuningLayout l = ComputeTuningLayout(layout_.zoom, store_.Count());
    const int columns = l.ColumnsPerPage() + 1;
    // For 1000 samples, decimation 2 and 101 columns, first is 1000-1-200 = 799, giving 799, 801,
    // …, 999, with the newest at the right edge. The result is clamped to 0 while fewer samples
    // exist.
    const int first = std::max(0, store_.Count() - 1 - (columns - 1) * l.decimation);
    std::vector<int> samples;
    samples.reserve(std::size_t(columns));
    for (int i = first; i < store_.Count(); i += l.decimation) samples.push_back(i);
    const double msPerColumn = l.columnWidth / l.zoom;
    // The x axis starts at the time of the first sample shown, so the live view scrolls in ms.
    const double startMs = double(first) * drive::kTuningSamplePeriodMs;
    const double pageMs = kTuningChartWidth / l.zoom;
    axisX_->setRange(startMs, startMs + pageMs);
    T_START->setText(QString::fromStdString(TuningNumberText(startMs)) + " ms");
    T_END->setText(QString::fromStdString(TuningNumberText(startMs + pageMs - 1)) + " ms");
    PlotSamples(samples, startMs, msPerColumn);
}

// ---- pages, zoom, scale ------------------------------------------------------------------

void TFdb_Tuning::SpeedButton2Click() {
    // Clamped, so pressing on page 0 stays there, and DrawPage(false) then redraws nothing.
    currentPage_ = std::clamp(currentPage_ - 1, 0, layout_.lastPage);
    DrawPage(false);
    ShowPageTexts();
}

void TFdb_Tuning::SpeedButton1Click() {
    currentPage_ = std::clamp(currentPage_ + 1, 0, layout_.lastPage);
    DrawPage(false);
    ShowPageTexts();
}

void TFdb_Tuning::PageNDblClick() {
    // A page must have been drawn first; before that there is nothing to jump from.
    if (displayedPage_ < 0) return;
    const QString initial = QString::number(displayedPage_);
    const auto answer = Ui().InputText("New Page", "Go to page", initial);
    if (!answer || *answer == initial) return;
    bool ok = false;
    const int page = answer->trimmed().toInt(&ok);
    // An unreadable number or a page outside 0..lastPage is ignored without a message.
    if (!ok || page < 0 || page > layout_.lastPage) return;
    currentPage_ = page;
    DrawPage(false);
    ShowPageTexts();
}

void TFdb_Tuning::Button1Click() {
    // Zoom moves in factors of two between kTuningZoomMin and kTuningZoomMax. Each change goes
    // back to page 0 and forces a redraw, since the page times change.
    if (layout_.zoom <= kTuningZoomMin) return;
    layout_.zoom /= 2;
    RunLayout();
    DrawPage(true);
}

void TFdb_Tuning::Button2Click() {
    if (layout_.zoom >= kTuningZoomMax) return;
    layout_.zoom *= 2;
    RunLayout();
    DrawPage(true);
}

// Returns false when the box is cancelled, left unchanged or not a whole number; only the last of
// these shows a message.
bool TFdb_Tuning::EditScale(QLineEdit* field, bool minimum) {
    const auto answer = Ui().InputText("Update Value", "Insert Item New Value", field->text());
    if (!answer || *answer == field->text()) return false;
    bool ok = false;
    const int value = answer->trimmed().toInt(&ok);
    if (!ok) {
        Ui().ShowMessage(QString("Unable to use \"%1\" as a scale bound: type a whole number of Hz.").arg(*answer),
                         kTitleSystemMessage, MessageIcon::Warning);
        return false;
    }
    // SetTuningScaleMin and SetTuningScaleMax update scale_; the texts, the vertical range and the
    // current page are then refreshed from it.
    if (minimum) SetTuningScaleMin(scale_, value);
    else SetTuningScaleMax(scale_, value);
    ShowScaleTexts();
    SetVerticalRange(scale_.range);
    DrawPage(true);
    return true;
}

void TFdb_Tuning::MINSCALEDblClick() { EditScale(MINSCALE, true); }
void TFdb_Tuning::MAXSCALEDblClick() { EditScale(MAXSCALE, false); }

// ---- export --------------------------------------------------------------------------

void TFdb_Tuning::ExportCsvClick() {
    // An empty path means the dialog was cancelled.
    const QString path = Ui().SaveFileName({"Save Tuning Samples", {}, "CSV Files (*.csv)", "csv", "tuning.csv"});
    if (path.isEmpty()) return;
    std::string error;
    // SaveFileSafely fills error on failure, and that text is shown under the message.
    if (!SaveFileSafely(path.toStdString(), TuningCsv(store_), error))
        Ui().ShowMessage(QString("Unable to save the samples!\n%1").arg(QString::fromStdString(error)),
                         kTitleSystemMessage, MessageIcon::Error);
}

void TFdb_Tuning::ExportPngClick() {
    const QString path = Ui().SaveFileName({"Save Tuning Chart", {}, "PNG Pictures (*.png)", "png", "tuning.png"});
    if (path.isEmpty()) return;
    // grab captures the chart view as it is on screen, so only the page shown is saved.
    if (!PerformanceGraph1->grab().save(path, "PNG"))
        Ui().ShowMessage(QString("Unable to save the picture!\n%1").arg(path), kTitleSystemMessage, MessageIcon::Error);
}
