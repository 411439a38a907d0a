#pragma once
// The scope window: watched objects charted against time (seconds since the window
// opened), from the values the main window's poll reads, or, in fast mode, from its
// own reads of only these objects (operate/Scope.h). A value not read is a gap.
// Pause holds the view, never the recording; the wheel zooms the time axis, a drag
// pans it, the cursor line reads every series at its time. Each series has its own
// axis, which follows its values in view.
#include <QDialog>
#include <QList>
#include <QPointF>
#include <functional>
#include <memory>
#include <vector>

#include "operate/Scope.h"

class QChart;
class QChartView;
class QCheckBox;
class QGraphicsLineItem;
class QLabel;
class QPushButton;
class QTimer;
class QValueAxis;
class ScopeTraceItem;

class TScope : public QDialog {
    Q_OBJECT
public:
    explicit TScope(std::vector<ScopeChannel> channels, QWidget* parent = nullptr);
    ~TScope() override;

    // A value the main window's poll read (read false: the read failed). Ignored in
    // fast mode and while not recording.
    void WatchValueRead(int32_t index, bool read, uint32_t raw);
    // Recording follows the connection; what was recorded stays.
    void FollowConnection(bool connected);
    // Fast mode stops and starts the main window's poll through this.
    std::function<void(bool hold)> holdMainPoll;

    void PauseClick();
    void AutoscaleClick();
    void ClearClick();
    void SaveCsvClick();
    void SavePngClick();
    void SetFastMode(bool on);
    void FastTick();  // one fast-mode sample
    // Draws the samples of the time window; the live view follows the newest ones.
    void Redraw();
    // The time window shown (seconds).
    void ShowTimes(double t0, double t1);
    double ViewStart() const { return view0_; }
    double ViewEnd() const { return view1_; }
    // The cursor at a time: the readout shows every series' value there.
    void SetCursorTime(double t);
    // Seconds since the window opened (tests set their own clock).
    std::function<double()> clock;

    const ScopeBuffer& Buffer() const { return buffer_; }
    const std::vector<ScopeChannel>& Channels() const { return channels_; }
    bool Recording() const { return recording_; }
    // The drawn runs (lines between gaps) of a channel.
    std::vector<QList<QPointF>> DrawnRuns(std::size_t channel) const;
    QValueAxis* ValueAxis(std::size_t channel) const { return axes_[channel]; }

    QChartView* ScopeChart;
    QPushButton* PauseButton;
    QPushButton* AutoscaleButton;
    QPushButton* ClearButton;
    QPushButton* ZoomInButton;
    QPushButton* ZoomOutButton;
    QPushButton* SaveCsvButton;
    QPushButton* SavePngButton;
    QCheckBox* FastMode;
    QLabel* RateLabel;
    QLabel* LimitLabel;
    QLabel* CursorLabel;
    QLabel* StateLabel;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildChart();
    void Record(double t, const std::vector<double>& values);
    void FlushPending();
    void ShowRate();
    void ShowState();
    void Zoom(double factor, double around);
    double TimeAt(double x) const;
    void FitAxis(std::size_t channel, double lo, double hi);
    void FollowValues(std::size_t channel);

    std::vector<ScopeChannel> channels_;
    ScopeBuffer buffer_;
    std::unique_ptr<ScopeSampler> sampler_;
    ScopeRateMeter rate_;
    std::vector<double> pending_;  // the poll's values of the sample being gathered
    std::vector<bool> seen_;       // objects of that sample read (or failed) so far
    double pendingTime_ = 0;
    bool recording_ = true;
    bool paused_ = false;
    bool fast_ = false;
    bool dirty_ = true;
    double span_ = 60;  // seconds shown in the live view
    double view0_ = 0, view1_ = 60;
    double cursor_ = -1;
    bool dragging_ = false;
    double dragTime_ = 0;
    int64_t openedUs_ = 0;

    QChart* chart_ = nullptr;
    QValueAxis* axisT_ = nullptr;
    std::vector<QValueAxis*> axes_;
    ScopeTraceItem* traces_ = nullptr;  // the lines of every channel
    QGraphicsLineItem* cursorLine_ = nullptr;
    QTimer* frame_ = nullptr;
    QTimer* fastTimer_ = nullptr;
};
