#pragma once
// TFdb_Tuning: "Feedback Tuning". Records the drive's theoretical and real speed every
// 2 ms while the technician moves the motor, and plots both on a paged strip chart
// (Qt Charts) with zoom, scale and page controls. While it records, the chart scrolls
// live with the newest samples; "Pause" holds the recording to look at it, and the
// samples (CSV) and the chart (PNG) can be saved. Created when opened, destroyed when
// closed.
#include <QDialog>
#include <QElapsedTimer>

#include "operate/Tuning.h"

class QChart;
class QChartView;
class QLabel;
class QLineEdit;
class QLineSeries;
class QProgressBar;
class QPushButton;
class QTimer;
class QToolButton;
class QValueAxis;
class QWidget;

constexpr int kTuningTimerMs = 5;
constexpr int kTuningLiveRefreshMs = 40;  // the live chart is repainted at most this often

class TFdb_Tuning : public QDialog {
    Q_OBJECT
public:
    void reject() override;  // Esc presses Stop
    // `speedLimit`: Max_Profile_Velocity as the main window read it.
    explicit TFdb_Tuning(int32_t speedLimit, QWidget* parent = nullptr);

    enum class State { Idle, Acquiring, Paused };
    State Mode() const { return state_; }

    void FormShow();
    void FormClose();
    void Timer1Timer();
    void BitBtn1Click();       // Start
    void BitBtn2Click();       // Stop (Esc)
    void PauseClick();         // Pause / Resume while recording
    void SpeedButton2Click();  // previous page
    void SpeedButton1Click();  // next page
    void PageNDblClick();
    void Button1Click();       // BitBtn3: zoom out (halves z)
    void Button2Click();       // BitBtn4: zoom in (doubles z)
    void MINSCALEDblClick();
    void MAXSCALEDblClick();
    void ExportCsvClick();
    void ExportPngClick();

    // Draws the newest page-width of samples at the right edge (while recording).
    void DrawLive();

    const TuningStore& Store() const { return store_; }
    const TuningLayout& Layout() const { return layout_; }
    const TuningScale& Scale() const { return scale_; }
    int CurrentPage() const { return currentPage_; }
    float StepsPerRev() const { return stepsPerRev_; }
    int64_t ElapsedMs() const { return elapsedMs_; }
    QLineSeries* RealSeries() const { return real_; }
    QLineSeries* TheoreticalSeries() const { return theoretical_; }
    QLineSeries* ZeroSeries() const { return zero_; }

    QChartView* PerformanceGraph1;
    QLineEdit* MAXSCALE;
    QLineEdit* MINSCALE;
    QLabel* DV;
    QLabel* DT;
    QLabel* T_START;
    QLabel* T_END;
    QLabel* PageN;
    QLabel* ElapsedLabel;   // "0 ms"
    QLabel* SamplesLabel;   // "0 camp."
    QLabel* NullsLabel;     // "Nulls = 0"
    QLabel* ComErrLabel;    // "Com Err = 0"
    QPushButton* BitBtn1;   // Start
    QPushButton* BitBtn2;   // Stop
    QPushButton* Pause;
    QToolButton* SpeedButton1;  // next page
    QToolButton* SpeedButton2;  // previous page
    QWidget* ZoomGroup;
    QPushButton* BitBtn3;
    QPushButton* BitBtn4;
    QPushButton* ExportCsv;
    QPushButton* ExportPng;
    QWidget* ProgressPanel;
    QProgressBar* ProgressBar1;
    QTimer* Timer1;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The Statistics box: error count, samples, elapsed time, nulls.
    void ShowStatistics(qint64 elapsedMs);
    QChart* BuildChart();
    void RunLayout();
    void DrawPage(bool forced);
    void PlotSamples(const std::vector<int>& samples, double firstX, double msPerColumn);
    void ShowPageTexts();
    void ShowScaleTexts();
    void SetVerticalRange(int64_t range);
    void EnterState(State state);
    void EndAcquisition();
    bool EditScale(QLineEdit* field, bool minimum);
    uint8_t Node() const;

    QChart* chart_ = nullptr;
    QLineSeries* real_ = nullptr;
    QLineSeries* theoretical_ = nullptr;
    QLineSeries* zero_ = nullptr;
    QValueAxis* axisX_ = nullptr;
    QValueAxis* axisY_ = nullptr;

    TuningStore store_;
    TuningScale scale_;
    TuningLayout layout_;
    int32_t speedLimit_ = 0;
    float stepsPerRev_ = kTuningOfflineSpr;
    int currentPage_ = 0;
    int displayedPage_ = -1;
    int lastProgress_ = -1;
    State state_ = State::Idle;
    QElapsedTimer acquisition_;
    QElapsedTimer lastLiveDraw_;
    int64_t elapsedMs_ = 0;
};
