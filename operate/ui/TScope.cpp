#include "operate/ui/TScope.h"

#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGraphicsItem>
#include <QGraphicsLayout>
#include <QGraphicsLineItem>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QValueAxis>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "comm/LinkBusy.h"
#include "comm/Modbus.h"
#include "common/Clock.h"
#include "common/SafeFile.h"
#include "common/ui/DialogFlags.h"
#include "common/ui/LinkLost.h"
#include "common/ui/Prompts.h"
#include "common/ui/WindowPlaces.h"
#include "model/Connection.h"

namespace {

constexpr int kFrameMs = 100;         // a live frame at most ten times a second
constexpr double kDefaultSpan = 60;   // seconds in the live view at first
constexpr double kShortestSpan = 0.05;
constexpr int64_t kFastSliceUs = 20000;  // fast mode reads this long per turn of the event loop
const QColor kColours[] = {QColor(0, 114, 189), QColor(217, 83, 25),  QColor(119, 172, 48), QColor(126, 47, 142),
                           QColor(237, 177, 32), QColor(77, 190, 238), QColor(162, 20, 47),  QColor(0, 0, 0),
                           QColor(128, 128, 0),  QColor(255, 0, 255)};

QColor ColourOf(std::size_t channel) { return kColours[channel % (sizeof kColours / sizeof kColours[0])]; }

QPushButton* Button(const char* name, const char* text, const char* tip) {
    auto* b = new QPushButton(text);
    b->setObjectName(name);
    b->setToolTip(tip);
    return b;
}

QString SamplesText(std::size_t n) { return QLocale(QLocale::English).toString(qulonglong(n)); }

}  // namespace

// The traces, drawn as polylines in the chart's plot area. (A line series of the chart
// would outline every line it is given anew for its mouse hits, a few milliseconds a
// series with an hour in view: more than a live frame may take for ten of them.)
class ScopeTraceItem : public QGraphicsItem {
public:
    struct Trace {
        QPen pen;
        QValueAxis* axis = nullptr;
        std::vector<std::vector<ScopePoint>> runs;  // lines between gaps
        bool reduced = false;  // runs hold each time column's extremes (ScopeTrace)
    };

    explicit ScopeTraceItem(QChart* chart) : QGraphicsItem(chart), chart_(chart) {
        setFlag(ItemClipsToShape, false);
        setAcceptedMouseButtons(Qt::NoButton);
    }
    std::vector<Trace> traces;
    double t0 = 0, t1 = 1;
    int columns = 1;

    // The plot area moved or changed its size.
    void Relayout() {
        prepareGeometryChange();
        area_ = chart_->plotArea();
    }
    QRectF boundingRect() const override { return area_; }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override {
        const QRectF area = area_;
        if (area.width() <= 0 || area.height() <= 0 || t1 <= t0) return;
        painter->save();
        painter->setClipRect(area);
        painter->setRenderHint(QPainter::Antialiasing, false);
        // Points far outside the plot (a sample long before the view, a value far off its
        // axis) are held at a distance the painter's fixed-point arithmetic still takes;
        // the part of a line that shows moves by far less than a pixel.
        const double reach = 4e6;
        const auto clampTo = [reach](double v, double lo, double hi) { return std::clamp(v, lo - reach, hi + reach); };
        const double sx = area.width() / (t1 - t0);
        for (const Trace& trace : traces) {
            const double lo = trace.axis->min(), hi = trace.axis->max();
            if (!(hi > lo)) continue;
            const double sy = area.height() / (hi - lo);
            painter->setPen(trace.pen);
            const auto at = [&](const ScopePoint& p) {
                return QPointF(clampTo(area.left() + (p.t - t0) * sx, area.left(), area.right()),
                               clampTo(area.bottom() - (p.v - lo) * sy, area.top(), area.bottom()));
            };
            for (const auto& run : trace.runs) {
                if (trace.reduced) {
                    DrawColumns(painter, run, at);
                    continue;
                }
                points_.clear();
                points_.reserve(qsizetype(run.size()));
                for (const ScopePoint& p : run) points_.append(at(p));
                if (points_.size() == 1) painter->drawPoint(points_.front());
                else painter->drawPolyline(points_.constData(), int(points_.size()));
            }
        }
        painter->restore();
    }

private:
    // Many samples a column: each column a vertical stroke from its lowest to its highest
    // value, joined to the next where their strokes do not meet. The same pixels as the
    // line through them in time order, with half the pixels to paint.
    template <class At>
    void DrawColumns(QPainter* painter, const std::vector<ScopePoint>& run, At at) {
        lines_.clear();
        const double width = (t1 - t0) / columns;
        double prevX = 0, prevTop = 0, prevBottom = 0;
        bool prev = false;
        for (std::size_t i = 0; i < run.size();) {
            const double column = std::floor((run[i].t - t0) / width);
            const QPointF first = at(run[i]);
            double top = first.y(), bottom = first.y();
            for (++i; i < run.size() && std::floor((run[i].t - t0) / width) == column; ++i) {
                const double y = at(run[i]).y();
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
            const double x = first.x();
            if (prev) {
                // Joined at the nearest ends: from below or above, or level when they overlap.
                if (prevBottom < top) lines_.append(QLineF(prevX, prevBottom, x, top));
                else if (prevTop > bottom) lines_.append(QLineF(prevX, prevTop, x, bottom));
                else lines_.append(QLineF(prevX, std::clamp(first.y(), prevTop, prevBottom), x, first.y()));
            }
            lines_.append(QLineF(x, top, x, bottom));
            prevX = x, prevTop = top, prevBottom = bottom, prev = true;
        }
        painter->drawLines(lines_.constData(), int(lines_.size()));
    }

    QChart* chart_;
    QRectF area_;
    QList<QPointF> points_;
    QList<QLineF> lines_;
};

TScope::TScope(std::vector<ScopeChannel> channels, QWidget* parent)
    : QDialog(parent, kDialogFlags), channels_(std::move(channels)), buffer_(channels_.size()) {
    setObjectName("TScope");
    setWindowTitle("Scope");
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    openedUs_ = clk::NowUs();
    clock = [this] { return double(clk::NowUs() - openedUs_) / 1e6; };
    pending_.assign(channels_.size(), kScopeUnread);
    seen_.assign(channels_.size(), false);

    BuildChart();
    ScopeChart = new QChartView(chart_);
    ScopeChart->setObjectName("ScopeChart");
    ScopeChart->setMinimumSize(560, 300);
    ScopeChart->setRenderHint(QPainter::Antialiasing, false);
    ScopeChart->setMouseTracking(true);
    ScopeChart->viewport()->installEventFilter(this);
    ScopeChart->setToolTip("Wheel: zoom the time axis; drag: move along it; the cursor line reads every series");

    PauseButton = Button("PauseButton", "Pause", "Holds the view; the recording goes on");
    ZoomInButton = Button("ZoomInButton", "Zoom +", "Shows half the time");
    ZoomOutButton = Button("ZoomOutButton", "Zoom -", "Shows twice the time");
    AutoscaleButton = Button("AutoscaleButton", "Autoscale", "Fits every series' axis to its values in view");
    ClearButton = Button("ClearButton", "Clear", "Forgets the samples recorded so far");
    SaveCsvButton = Button("SaveCsvButton", "Save CSV", "Saves the samples: time in seconds, one column per object");
    SavePngButton = Button("SavePngButton", "Save PNG", "Saves the chart as a PNG picture");
    FastMode = new QCheckBox("Fast mode");
    FastMode->setObjectName("FastMode");
    FastMode->setToolTip("Reads only these objects, as fast as the line allows (the main window's poll waits)");

    RateLabel = new QLabel("Sample rate: ----");
    RateLabel->setObjectName("RateLabel");
    LimitLabel = new QLabel(QString("Keeps the last %1 samples").arg(SamplesText(buffer_.Capacity())));
    LimitLabel->setObjectName("LimitLabel");
    LimitLabel->setToolTip("Older samples make room for newer ones (one hour at 200 samples per second)");
    StateLabel = new QLabel;
    StateLabel->setObjectName("StateLabel");
    CursorLabel = new QLabel("Cursor: point at the chart");
    CursorLabel->setObjectName("CursorLabel");
    CursorLabel->setWordWrap(true);
    CursorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* controls = new QHBoxLayout;
    for (QWidget* w : std::initializer_list<QWidget*>{PauseButton, ZoomInButton, ZoomOutButton, AutoscaleButton,
                                                      ClearButton, FastMode})
        controls->addWidget(w);
    controls->addStretch(1);
    controls->addWidget(SaveCsvButton);
    controls->addWidget(SavePngButton);
    auto* status = new QHBoxLayout;
    status->addWidget(StateLabel);
    status->addStretch(1);
    status->addWidget(RateLabel);
    status->addSpacing(16);
    status->addWidget(LimitLabel);

    auto* layout = new QVBoxLayout(ScrollBody(this));
    layout->addWidget(ScopeChart, 1);
    layout->addWidget(CursorLabel);
    layout->addLayout(status);
    layout->addLayout(controls);

    frame_ = new QTimer(this);
    frame_->setInterval(kFrameMs);
    connect(frame_, &QTimer::timeout, this, [this] {
        ShowRate();
        if (dirty_ && !paused_) Redraw();
    });
    frame_->start();
    fastTimer_ = new QTimer(this);
    fastTimer_->setInterval(0);
    connect(fastTimer_, &QTimer::timeout, this, &TScope::FastTick);

    connect(PauseButton, &QPushButton::clicked, this, &TScope::PauseClick);
    connect(ZoomInButton, &QPushButton::clicked, this, [this] { Zoom(0.5, (view0_ + view1_) / 2); });
    connect(ZoomOutButton, &QPushButton::clicked, this, [this] { Zoom(2, (view0_ + view1_) / 2); });
    connect(AutoscaleButton, &QPushButton::clicked, this, &TScope::AutoscaleClick);
    connect(ClearButton, &QPushButton::clicked, this, &TScope::ClearClick);
    connect(SaveCsvButton, &QPushButton::clicked, this, &TScope::SaveCsvClick);
    connect(SavePngButton, &QPushButton::clicked, this, &TScope::SavePngClick);
    connect(FastMode, &QCheckBox::toggled, this, &TScope::SetFastMode);
    ShowState();
    resize(900, 560);
}

TScope::~TScope() = default;

void TScope::BuildChart() {
    chart_ = new QChart;
    chart_->setAnimationOptions(QChart::NoAnimation);
    chart_->layout()->setContentsMargins(0, 0, 0, 0);
    chart_->setMargins(QMargins(4, 4, 4, 4));
    chart_->legend()->setAlignment(Qt::AlignTop);
    axisT_ = new QValueAxis;
    axisT_->setTitleText("Time (s)");
    axisT_->setLabelFormat("%.1f");
    axisT_->setRange(0, kDefaultSpan);
    chart_->addAxis(axisT_, Qt::AlignBottom);
    for (std::size_t c = 0; c < channels_.size(); ++c) {
        // Each series its own scale, on alternate sides, in its colour.
        auto* axis = new QValueAxis;
        axis->setObjectName(QString("Axis%1").arg(c));
        axis->setLinePenColor(ColourOf(c));
        axis->setLabelsColor(ColourOf(c));
        axis->setLabelFormat("%.6g");
        axis->setRange(0, 1);
        axis->setGridLineVisible(c == 0);
        chart_->addAxis(axis, c % 2 ? Qt::AlignRight : Qt::AlignLeft);
        axes_.push_back(axis);
        // An empty series gives the legend its entry and the axis its series.
        auto* legend = new QLineSeries;
        legend->setObjectName(QString("Series%1").arg(c));
        legend->setName(QString::fromStdString(ScopeLabel(channels_[c])));
        QPen pen(ColourOf(c), 1);
        pen.setCosmetic(true);
        legend->setPen(pen);
        chart_->addSeries(legend);
        legend->attachAxis(axisT_);
        legend->attachAxis(axis);
        connect(axis, &QValueAxis::rangeChanged, this, [this] { traces_->update(); });
    }
    traces_ = new ScopeTraceItem(chart_);
    traces_->setZValue(5);
    for (std::size_t c = 0; c < channels_.size(); ++c) {
        QPen pen(ColourOf(c), 1);
        pen.setCosmetic(true);
        traces_->traces.push_back({pen, axes_[c], {}});
    }
    connect(chart_, &QChart::plotAreaChanged, this, [this] {
        traces_->Relayout();
        if (cursor_ >= 0) SetCursorTime(cursor_);
    });
    cursorLine_ = new QGraphicsLineItem(chart_);
    cursorLine_->setPen(QPen(Qt::darkGray, 1, Qt::DashLine));
    cursorLine_->setZValue(10);
    cursorLine_->hide();
}

// ---- recording ---------------------------------------------------------------------

void TScope::Record(double t, const std::vector<double>& values) {
    buffer_.Push(t, values);
    rate_.Add(t);
    dirty_ = true;
}

void TScope::FlushPending() {
    if (std::find(seen_.begin(), seen_.end(), true) == seen_.end()) return;
    Record(pendingTime_, pending_);
    pending_.assign(channels_.size(), kScopeUnread);
    seen_.assign(channels_.size(), false);
}

// The poll reads the watch lines one after the other: a sample gathers one value per
// charted object, at the time of its first read, and ends when every object has come
// or one comes round again (the poll's cycle ended early after a failed read: the
// objects it did not reach are gaps).
void TScope::WatchValueRead(int32_t index, bool read, uint32_t raw) {
    if (!recording_ || fast_) return;
    const double t = clock();
    for (std::size_t c = 0; c < channels_.size(); ++c) {
        if (channels_[c].index != index) continue;
        if (seen_[c]) FlushPending();
        if (std::find(seen_.begin(), seen_.end(), true) == seen_.end()) pendingTime_ = t;
        pending_[c] = read ? ScopeValueOf(channels_[c], raw) : kScopeUnread;
        seen_[c] = true;
    }
    if (std::find(seen_.begin(), seen_.end(), false) == seen_.end()) FlushPending();
}

void TScope::FollowConnection(bool connected) {
    if (connected == recording_) return;
    if (!connected) {
        FlushPending();
        if (fast_) FastMode->setChecked(false);
        // A gap from the last sample to the next connection.
        if (!buffer_.Empty()) Record(clock(), std::vector<double>(channels_.size(), kScopeUnread));
        rate_.Clear();
    }
    recording_ = connected;
    FastMode->setEnabled(connected);
    ShowState();
}

void TScope::SetFastMode(bool on) {
    if (on == fast_) return;
    if (on && !recording_) {
        FastMode->setChecked(false);
        return;
    }
    FlushPending();
    fast_ = on;
    if (on) sampler_ = std::make_unique<ScopeSampler>(channels_, true);
    rate_.Clear();
    if (holdMainPoll) holdMainPoll(on);
    if (on) fastTimer_->start();
    else fastTimer_->stop();
    if (FastMode->isChecked() != on) FastMode->setChecked(on);
    ShowState();
}

void TScope::FastTick() {
    if (!fast_ || !recording_ || !Connected) return;
    // One conversation on the link at a time: another window's exchanges go first.
    if (LinkIsBusy()) return;
    // Samples back to back for a few milliseconds, then the event loop's turn: the
    // window keeps answering, and the line loses no time to the loop's rounds.
    const int64_t until = clk::NowUs() + kFastSliceUs;
    do {
        ScopeSampleResult r;
        {
            LinkBusyGuard busy;
            r = sampler_->Sample(LinkScopeReader(uint8_t(Link().nodeId)));
        }
        Record(clock(), r.values);
        if (r.lost) {
            SetFastMode(false);
            ShowDriveFailure(QString::fromStdString(LinkLostText(Link(), SerialPort())));
            return;
        }
    } while (clk::NowUs() < until && fast_);
}

// ---- view --------------------------------------------------------------------------

void TScope::ShowState() {
    QString text;
    if (!recording_) text = "Not connected: recording stopped";
    else if (fast_) text = QString("Fast mode: %1 request(s) per sample").arg(sampler_ ? sampler_->RequestsPerSample() : 0);
    else text = "Recording the watch list's poll";
    if (paused_) text += " (view paused)";
    StateLabel->setText(text);
}

void TScope::ShowRate() {
    if (!recording_) {
        RateLabel->setText("Sample rate: ----");
        return;
    }
    RateLabel->setText(QString("Sample rate: %1/s").arg(rate_.Rate(), 0, 'f', 1));
    if (fast_) ShowState();  // the requests per sample change after a fallback
}

void TScope::PauseClick() {
    paused_ = !paused_;
    PauseButton->setText(paused_ ? "Resume" : "Pause");
    ShowState();
    if (!paused_) {
        dirty_ = true;
        Redraw();
    }
}

void TScope::ShowTimes(double t0, double t1) {
    if (t1 - t0 < kShortestSpan) t1 = t0 + kShortestSpan;
    view0_ = t0;
    view1_ = t1;
    span_ = t1 - t0;
    dirty_ = true;
    Redraw();
}

void TScope::Zoom(double factor, double around) {
    const double t0 = around - (around - view0_) * factor;
    const double t1 = around + (view1_ - around) * factor;
    if (!paused_) {
        // Live: the span changes, the view keeps following the newest samples.
        span_ = std::max(kShortestSpan, t1 - t0);
        dirty_ = true;
        Redraw();
        return;
    }
    ShowTimes(t0, t1);
}

void TScope::Redraw() {
    if (!paused_) {
        const double newest = buffer_.Empty() ? 0 : buffer_.Time(buffer_.Size() - 1);
        view1_ = std::max(span_, newest);
        view0_ = view1_ - span_;
    }
    dirty_ = false;
    axisT_->setRange(view0_, view1_);
    // A column every two pixels (its lowest and highest value): the line still shows
    // every extreme, at half the points to draw (before the first layout, a small window).
    const int columns = std::max(200, int(chart_->plotArea().width()) / 2);
    for (std::size_t c = 0; c < channels_.size(); ++c) {
        auto& trace = traces_->traces[c];
        trace.runs = ScopeTrace(buffer_, c, view0_, view1_, columns, &trace.reduced);
        FollowValues(c);
    }
    traces_->t0 = view0_;
    traces_->t1 = view1_;
    traces_->columns = columns;
    traces_->update();
    if (cursor_ >= 0) SetCursorTime(cursor_);
}

void TScope::AutoscaleClick() {
    for (std::size_t c = 0; c < channels_.size(); ++c) {
        double lo = 0, hi = 0;
        if (ScopeRange(buffer_, c, view0_, view1_, lo, hi)) FitAxis(c, lo, hi);
    }
}

void TScope::FitAxis(std::size_t channel, double lo, double hi) {
    const double margin = hi > lo ? (hi - lo) * 0.05 : std::max(1.0, std::fabs(hi) * 0.05);
    axes_[channel]->setRange(lo - margin, hi + margin);
    axes_[channel]->applyNiceNumbers();
}

// Each axis follows its values in view: it widens when they leave it and narrows when
// they use less than a quarter of it (the drawn points hold every extreme in view).
void TScope::FollowValues(std::size_t channel) {
    double lo = 0, hi = 0;
    bool any = false;
    for (const auto& run : traces_->traces[channel].runs)
        for (const ScopePoint& p : run) {
            if (p.t < view0_ || p.t > view1_) continue;
            if (!any) lo = hi = p.v, any = true;
            lo = std::min(lo, p.v);
            hi = std::max(hi, p.v);
        }
    if (!any) return;
    const QValueAxis* axis = axes_[channel];
    const double span = axis->max() - axis->min();
    if (lo < axis->min() || hi > axis->max() || (hi - lo) * 4 < span) FitAxis(channel, lo, hi);
}

void TScope::ClearClick() {
    buffer_.Clear();
    pending_.assign(channels_.size(), kScopeUnread);
    seen_.assign(channels_.size(), false);
    rate_.Clear();
    dirty_ = true;
    Redraw();
}

std::vector<QList<QPointF>> TScope::DrawnRuns(std::size_t channel) const {
    std::vector<QList<QPointF>> out;
    for (const auto& run : traces_->traces[channel].runs) {
        QList<QPointF>& points = out.emplace_back();
        for (const ScopePoint& p : run) points.append(QPointF(p.t, p.v));
    }
    return out;
}

double TScope::TimeAt(double x) const {
    const QRectF area = chart_->plotArea();
    if (area.width() <= 0) return view0_;
    return view0_ + (x - area.left()) / area.width() * (view1_ - view0_);
}

void TScope::SetCursorTime(double t) {
    cursor_ = t;
    QString text = QString("Cursor %1 s:").arg(t, 0, 'f', 3);
    const std::size_t after = buffer_.LowerBound(t);
    // The sample nearest to the cursor.
    std::size_t at = after;
    if (after == buffer_.Size() || (after > 0 && t - buffer_.Time(after - 1) < buffer_.Time(after) - t)) at = after - 1;
    for (std::size_t c = 0; c < channels_.size(); ++c) {
        QString value = "----";
        if (at < buffer_.Size()) {
            const std::string v = ScopeValueText(channels_[c], buffer_.Value(at, c));
            if (!v.empty()) value = QString::fromStdString(v);
        }
        text += QString("  %1 = %2").arg(QString::fromStdString(channels_[c].name), value);
    }
    CursorLabel->setText(text);
    const QRectF area = chart_->plotArea();
    if (t < view0_ || t > view1_ || area.width() <= 0) {
        cursorLine_->hide();
        return;
    }
    const double x = area.left() + (t - view0_) / (view1_ - view0_) * area.width();
    cursorLine_->setLine(x, area.top(), x, area.bottom());
    cursorLine_->show();
}

bool TScope::eventFilter(QObject* watched, QEvent* event) {
    if (watched != ScopeChart->viewport()) return QDialog::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Wheel: {
        auto* e = static_cast<QWheelEvent*>(event);
        const double at = TimeAt(ScopeChart->mapToScene(e->position().toPoint()).x());
        Zoom(e->angleDelta().y() > 0 ? 0.8 : 1.25, at);
        return true;
    }
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() != Qt::LeftButton) break;
        dragging_ = true;
        dragTime_ = TimeAt(ScopeChart->mapToScene(e->position().toPoint()).x());
        return true;
    }
    case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        const double t = TimeAt(ScopeChart->mapToScene(e->position().toPoint()).x());
        if (dragging_) {
            // Moving along the time axis holds the view where the technician put it.
            if (!paused_) PauseClick();
            const double shift = dragTime_ - t;
            ShowTimes(view0_ + shift, view1_ + shift);
            return true;
        }
        SetCursorTime(t);
        return false;
    }
    case QEvent::MouseButtonRelease:
        dragging_ = false;
        return true;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

void TScope::closeEvent(QCloseEvent* event) {
    SetFastMode(false);
    QDialog::closeEvent(event);
}

// ---- files -------------------------------------------------------------------------

void TScope::SaveCsvClick() {
    const QString path = Ui().SaveFileName({"Save Scope Samples", {}, "CSV Files (*.csv)", "csv", "scope.csv"});
    if (path.isEmpty()) return;
    std::string error;
    if (!SaveFileSafely(path.toStdString(), ScopeCsv(channels_, buffer_), error))
        Ui().ShowMessage(QString("Unable to save the samples!\n%1").arg(QString::fromStdString(error)),
                         kTitleSystemMessage, MessageIcon::Error);
}

void TScope::SavePngClick() {
    const QString path = Ui().SaveFileName({"Save Scope Chart", {}, "PNG Pictures (*.png)", "png", "scope.png"});
    if (path.isEmpty()) return;
    if (!ScopeChart->grab().save(path, "PNG"))
        Ui().ShowMessage(QString("Unable to save the picture!\n%1").arg(path), kTitleSystemMessage, MessageIcon::Error);
}
