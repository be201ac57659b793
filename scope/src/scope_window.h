// The scope's window: the plot (QCustomPlot) of the chosen channels of the
// chosen stations over a rolling time window, with the controls beside it.
// Live from a simulator, or a recording opened from a file.
#pragma once
#include <QFont>
#include <QMainWindow>
#include <QTimer>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "source.h"
#include "traces.h"

class QCheckBox;
class QComboBox;
class QCustomPlot;
class QCPAxis;
class QCPAxisRect;
class QCPGraph;
class QCPItemStraightLine;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace kvbus::scope {

class ScopeWindow : public QMainWindow {
 public:
  // Redraws per second while running: smooth enough, and what leaves the
  // CPU to others with every axis drawn.
  static constexpr int kFramesPerSecond = 26;
  // Live, the seconds each station keeps, whatever the cycle: the widest view.
  static constexpr double kSpanSeconds = 40;
  static constexpr double kNarrowestSeconds = 0.01;
  static constexpr std::size_t kLegendLines = 16;

  // What it draws text with: the window's font, and a fixed-pitch one for
  // the cursor readout.
  struct Fonts {
    QFont text, fixed;
  };
  static Fonts SystemFonts();  // the application's and the system's fixed one

  explicit ScopeWindow(WatchRequest request, const Fonts& fonts = SystemFonts(), QWidget* parent = nullptr);
  ~ScopeWindow() override;

  bool Connect(QString& error);  // live from the simulator of the request
  bool OpenRecording(const QString& path, QString& error);
  bool ExportCsv(const QString& path, QString& error) const;  // the visible window
  bool ExportPng(const QString& path);

  void SetRunning(bool on);
  bool Running() const { return running_; }
  void SetWindowSeconds(double seconds);
  void SetStations(unsigned bits);  // bit s: station s
  void SetChannels(unsigned bits);  // bit c: Channel c
  void SetTrigger(const Trigger& trigger);
  void Arm();  // waits for (live) or finds (stopped) the next trigger event
  std::optional<double> TriggeredAt() const { return arming_.At(); }
  void SetCursor(int which, double t);  // which: 1 or 2
  QString Readout() const;
  std::pair<double, double> VisibleTime() const;
  std::uint64_t Frames() const { return frames_; }
  double FramesPerSecond() const { return fps_; }  // over the last second while running
  std::uint64_t Dropped() const { return source_.Dropped(); }
  const TraceStore& Store() const { return store_; }
  QCustomPlot* Plot() const { return plot_; }

 private:
  using Key = std::pair<int, int>;  // station, channel
  void BuildControls(const Fonts& fonts);
  void BuildPlot(const Fonts& fonts);
  void ShowErrorPane(bool on);
  void Rebuild();  // the graphs of what is chosen, from the store
  void Redraw();   // new samples in, the view moved on, trigger, readout
  void Append();
  void FitValues();
  void UpdateReadout();
  void UpdateStatus();
  void Received(std::vector<Sample>& samples);
  Trigger TriggerFromControls() const;
  void ShowTrigger();

  WatchRequest request_;
  TraceStore store_;
  StreamSource source_;
  QString file_;
  bool running_ = false;
  bool dirty_ = true;
  unsigned present_ = 0;  // stations with samples (bit s): a new one is a new graph
  double window_ = 10;
  unsigned stations_ = 0xFFFE, channels_ = 0x0F;
  Arming arming_;
  std::optional<double> announced_;  // the event the trigger's state label names
  double cursor_[2] = {0, 0};
  bool cursorSet_[2] = {false, false};
  std::uint64_t frames_ = 0;
  struct Trace {
    QCPGraph* graph;
    std::uint64_t seen;  // samples appended so far (Ring::Pushed)
    MinMaxThinner thinner;
  };
  std::map<Key, Trace> graphs_;

  QTimer timer_;
  QCustomPlot* plot_ = nullptr;
  // Following error has a pane of its own above positions and speeds, its
  // time axis kept to theirs: proportional to speed, it would lie on it.
  QCPAxisRect* errorPane_ = nullptr;
  QCPAxis* errorAxis_ = nullptr;
  bool errorShown_ = false;  // in the plot's layout
  struct Lines {  // the cursors' and the trigger's, in each pane
    QCPItemStraightLine* cursor[2];
    QCPItemStraightLine* trigger;
  };
  Lines lines_[2] = {};  // main pane, error pane
  // Lines of a pane out of the layout would still be drawn where it was.
  bool PaneShown(int pane) const { return pane == 0 || errorShown_; }
  QCheckBox* stationBox_[16] = {};
  QCheckBox* channelBox_[kChannels] = {};
  QPushButton* run_ = nullptr;
  QDoubleSpinBox* windowSpin_ = nullptr;
  QComboBox* triggerKind_ = nullptr;
  QSpinBox* triggerStation_ = nullptr;
  QComboBox* triggerChannel_ = nullptr;
  QDoubleSpinBox* triggerLevel_ = nullptr;
  QComboBox* triggerEdge_ = nullptr;
  QLineEdit* triggerCommand_ = nullptr;
  QLabel* triggerState_ = nullptr;
  QPlainTextEdit* readout_ = nullptr;
  QLabel* status_ = nullptr;
  double fps_ = 0;
  std::uint64_t fpsFrames_ = 0;
  qint64 fpsSince_ = 0;
};

}  // namespace kvbus::scope
