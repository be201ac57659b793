/*
 * Shows station samples as traces over a time window, with controls beside the plot. Received only
 * puts samples into store_ and sets dirty_; the timer's Redraw then has Append copy what is new
 * into the graphs, moves the time range, looks for the trigger and replots. Rebuild throws the
 * graphs away and fills them again from the store when the choice of traces or their thinning
 * changes, so the store is the master copy. A recording replaces the store and takes the same path
 * with the timer stopped. Stream and timer share one event loop, so there are no locks.
 */
#include "scope_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <qcustomplot.h>

namespace kvbus::scope {
namespace {

// A colour per station, its shade per channel: solid lines one pixel wide,
// which the raster engine draws on its fast path; a dashed or wider one
// goes through its general stroker at several times the cost.
QPen PenFor(int station, Channel c) {
  // Indexed by station number, so a station has to be 0 to 15; Rebuild passes 1 to 15.
  static const QColor colours[] = {Qt::black,          QColor(31, 119, 180), QColor(214, 39, 40),
                                   QColor(44, 160, 44), QColor(255, 127, 14), QColor(148, 103, 189),
                                   QColor(140, 86, 75),  QColor(227, 119, 194), QColor(127, 127, 127),
                                   QColor(188, 189, 34), QColor(23, 190, 207), QColor(0, 0, 128),
                                   QColor(128, 0, 0),    QColor(0, 128, 0),    QColor(128, 128, 0),
                                   QColor(0, 128, 128)};
  // feedback as it is, the reference lighter, error and speeds darker.
  static const int shades[] = {160, 100, 60, 75, 130};
  // QColor takes percentages: lighter(160) multiplies the brightness by 1.6 and lighter(100)
  // changes nothing. Below 100 the shade is turned round for darker: 60 becomes 10000 / 60 = 166,
  // which divides the brightness by 1.66.
  const int shade = shades[static_cast<int>(c)];
  const QColor colour = shade >= 100 ? colours[station].lighter(shade) : colours[station].darker(10000 / shade);
  return QPen(colour, 1);
}

// Ten significant digits without trailing zeros, so rounding noise in a difference stays hidden:
// 0.30000000000000004 reads 0.3.
QString Number(double v) { return QString::number(v, 'g', 10); }

}  // namespace

// The callbacks given to source_ use widgets that are still null here; they can run only once
// Connect has started the stream. BuildControls must precede Rebuild, which ends in Redraw and so
// writes to the plot, the readout and the status line. The timer stays stopped until
// SetRunning(true).
ScopeWindow::ScopeWindow(WatchRequest request, QWidget* parent)
    : QMainWindow(parent),
      request_(std::move(request)),
      store_(kKeptPerStation),
      source_([this](std::vector<Sample>& s) { Received(s); },
              [this] {
                SetRunning(false);  // what came stays in view
                // Set after SetRunning, whose redraw goes through UpdateStatus and would overwrite
                // this text. The next redraw replaces it.
                status_->setText(tr("the simulator ended the stream (File > Connect)"));
              }) {
  setWindowTitle("kvbus-scope");
  BuildControls();
  // Whole milliseconds: 1000 / 26 gives 38.
  timer_.setInterval(1000 / kFramesPerSecond);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { Redraw(); });
  Rebuild();
}

ScopeWindow::~ScopeWindow() = default;

void ScopeWindow::BuildControls() {
  QMenu* file = menuBar()->addMenu(tr("&File"));
  file->addAction(tr("&Connect to the simulator"), this, [this] {
    QString error;
    if (!Connect(error)) QMessageBox::warning(this, "kvbus-scope", error);
  });
  file->addAction(tr("&Open recording..."), this, [this] {
    // An empty path means the dialog was cancelled, which is not an error.
    const QString path = QFileDialog::getOpenFileName(this, tr("Open recording"), {}, "CSV (*.csv)");
    QString error;
    if (!path.isEmpty() && !OpenRecording(path, error)) QMessageBox::warning(this, "kvbus-scope", error);
  });
  file->addAction(tr("Export &CSV..."), this, [this] {
    const QString path = QFileDialog::getSaveFileName(this, tr("Export CSV"), "scope.csv", "CSV (*.csv)");
    QString error;
    if (!path.isEmpty() && !ExportCsv(path, error)) QMessageBox::warning(this, "kvbus-scope", error);
  });
  file->addAction(tr("Export &PNG..."), this, [this] {
    const QString path = QFileDialog::getSaveFileName(this, tr("Export PNG"), "scope.png", "PNG (*.png)");
    if (!path.isEmpty() && !ExportPng(path)) QMessageBox::warning(this, "kvbus-scope", tr("cannot write ") + path);
  });
  file->addSeparator();
  file->addAction(tr("&Quit"), QKeySequence::Quit, this, [this] { close(); });

  plot_ = new QCustomPlot;
  plot_->setMinimumSize(640, 400);
  // 60 traces of thousands of points at 30 frames/s: plain lines, drawn fast.
  plot_->setNotAntialiasedElements(QCP::aeAll);
  plot_->setPlottingHint(QCP::phFastPolylines, false);
  plot_->xAxis->setLabel(tr("time [s]"));
  plot_->yAxis->setLabel(tr("position [units]"));
  plot_->yAxis2->setLabel(tr("speed [units/s]"));
  plot_->yAxis2->setVisible(true);
  // A second axis on the right gives the following error its own scale, although it has the same
  // units as the position.
  errorAxis_ = plot_->axisRect()->addAxis(QCPAxis::atRight);
  errorAxis_->setLabel(tr("following error [units]"));
  plot_->legend->setVisible(true);
  plot_->legend->setFont(QFont(font().family(), 8));
  // Element 0 of the inset layout is the legend.
  plot_->axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignLeft);
  // Zoom without dragging leaves the mouse buttons free for the cursors. Only time is zoomed, as
  // FitValues sets the value axes.
  plot_->setInteractions(QCP::iRangeZoom);
  plot_->axisRect()->setRangeZoom(Qt::Horizontal);
  for (int i = 0; i < 2; ++i) {
    cursorLine_[i] = new QCPItemStraightLine(plot_);
    cursorLine_[i]->setPen(QPen(QColor(90, 90, 90), 1, i == 0 ? Qt::DashLine : Qt::DotLine));
    cursorLine_[i]->setVisible(false);
  }
  triggerLine_ = new QCPItemStraightLine(plot_);
  triggerLine_->setPen(QPen(Qt::red, 1, Qt::DashLine));
  triggerLine_->setVisible(false);
  // Left button: cursor 1; right button: cursor 2. The wheel zooms time.
  QObject::connect(plot_, &QCustomPlot::mousePress, this, [this](QMouseEvent* e) {
    const int which = e->button() == Qt::LeftButton ? 1 : e->button() == Qt::RightButton ? 2 : 0;
    if (which) SetCursor(which, plot_->xAxis->pixelToCoord(e->position().x()));
  });

  auto* side = new QWidget;
  auto* column = new QVBoxLayout(side);
  auto* view = new QGroupBox(tr("View"));
  auto* viewForm = new QFormLayout(view);
  run_ = new QPushButton(tr("Run"));
  QObject::connect(run_, &QPushButton::clicked, this, [this] { SetRunning(!running_); });
  viewForm->addRow(run_);
  windowSpin_ = new QDoubleSpinBox;
  windowSpin_->setRange(0.01, 40);
  windowSpin_->setDecimals(2);
  windowSpin_->setSuffix(" s");
  // The value is set before the signal is connected. The other way round, SetWindowSeconds would
  // run now and its Redraw would use readout_ and status_, which are still null. The check boxes
  // below keep the same order, because SetStations and SetChannels walk through all their boxes.
  windowSpin_->setValue(window_);
  QObject::connect(windowSpin_, &QDoubleSpinBox::valueChanged, this, [this](double v) { SetWindowSeconds(v); });
  viewForm->addRow(tr("Window"), windowSpin_);
  column->addWidget(view);

  auto* stations = new QGroupBox(tr("Stations"));
  auto* stationGrid = new QGridLayout(stations);
  for (int s = 1; s < 16; ++s) {
    stationBox_[s] = new QCheckBox(QString::number(s));
    stationBox_[s]->setChecked(stations_ & (1u << s));
    QObject::connect(stationBox_[s], &QCheckBox::toggled, this, [this, s](bool on) {
      SetStations(on ? stations_ | (1u << s) : stations_ & ~(1u << s));
    });
    // Three rows of five: station 7 lands in row 1, column 1, counted from 0.
    stationGrid->addWidget(stationBox_[s], (s - 1) / 5, (s - 1) % 5);
  }
  column->addWidget(stations);

  auto* channels = new QGroupBox(tr("Channels"));
  auto* channelColumn = new QVBoxLayout(channels);
  for (int c = 0; c < kChannels; ++c) {
    channelBox_[c] = new QCheckBox(ChannelName(static_cast<Channel>(c)));
    channelBox_[c]->setChecked(channels_ & (1u << c));
    QObject::connect(channelBox_[c], &QCheckBox::toggled, this, [this, c](bool on) {
      SetChannels(on ? channels_ | (1u << c) : channels_ & ~(1u << c));
    });
    channelColumn->addWidget(channelBox_[c]);
  }
  column->addWidget(channels);

  auto* trigger = new QGroupBox(tr("Trigger"));
  auto* triggerForm = new QFormLayout(trigger);
  triggerKind_ = new QComboBox;
  // TriggerFromControls casts the index straight to Trigger::Kind, so these items must stay in the
  // order of that enum.
  triggerKind_->addItems({tr("level"), tr("command"), tr("alarm")});
  triggerForm->addRow(tr("On"), triggerKind_);
  triggerStation_ = new QSpinBox;
  triggerStation_->setRange(1, 15);
  triggerForm->addRow(tr("Station"), triggerStation_);
  triggerChannel_ = new QComboBox;
  for (int c = 0; c < kChannels; ++c) triggerChannel_->addItem(ChannelName(static_cast<Channel>(c)));
  triggerChannel_->setCurrentIndex(static_cast<int>(Channel::kFeedback));
  triggerForm->addRow(tr("Channel"), triggerChannel_);
  triggerLevel_ = new QDoubleSpinBox;
  triggerLevel_->setRange(-1e12, 1e12);
  triggerLevel_->setDecimals(0);
  triggerForm->addRow(tr("Level"), triggerLevel_);
  triggerEdge_ = new QComboBox;
  triggerEdge_->addItems({tr("rising"), tr("falling")});
  triggerForm->addRow(tr("Edge"), triggerEdge_);
  triggerCommand_ = new QLineEdit("POSING");
  triggerForm->addRow(tr("Command"), triggerCommand_);
  auto* arm = new QPushButton(tr("Arm"));
  QObject::connect(arm, &QPushButton::clicked, this, [this] {
    // The trigger controls are read only on this click; editing them does not alter a trigger that
    // is already armed.
    SetTrigger(TriggerFromControls());
    Arm();
  });
  triggerForm->addRow(arm);
  triggerState_ = new QLabel(tr("not armed"));
  triggerForm->addRow(triggerState_);
  column->addWidget(trigger);

  auto* cursors = new QGroupBox(tr("Cursors (left / right click)"));
  auto* cursorColumn = new QVBoxLayout(cursors);
  readout_ = new QPlainTextEdit;
  readout_->setReadOnly(true);
  readout_->setFont(QFont("monospace", 8));
  readout_->setMinimumHeight(110);
  cursorColumn->addWidget(readout_);
  column->addWidget(cursors, 1);
  side->setFixedWidth(300);

  auto* centre = new QWidget;
  auto* row = new QHBoxLayout(centre);
  row->addWidget(plot_, 1);
  row->addWidget(side);
  setCentralWidget(centre);
  status_ = new QLabel;
  statusBar()->addWidget(status_, 1);
}

Trigger ScopeWindow::TriggerFromControls() const {
  Trigger t;
  t.kind = static_cast<Trigger::Kind>(triggerKind_->currentIndex());
  t.station = triggerStation_->value();
  t.channel = static_cast<Channel>(triggerChannel_->currentIndex());
  t.level = triggerLevel_->value();
  t.rising = triggerEdge_->currentIndex() == 0;
  t.command = triggerCommand_->text().trimmed().toStdString();
  return t;
}

// Starts a new stream with an empty store. If the start fails, the store and the file name stay as
// they were, though source_.Start has already ended any earlier stream.
bool ScopeWindow::Connect(QString& error) {
  std::string why;
  if (!source_.Start(request_, why)) {
    error = QString::fromStdString(why);
    status_->setText(error);
    return false;
  }
  file_.clear();
  store_.Clear();
  triggeredAt_.reset();
  armed_ = false;
  // Comes after the clearing: its Rebuild drops graphs whose sample counts belong to the old
  // contents of the store.
  SetRunning(true);
  return true;
}

// The file is read into a store of its own first, so one that cannot be opened or parsed leaves
// the current view and stream untouched.
bool ScopeWindow::OpenRecording(const QString& path, QString& error) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    error = tr("cannot read %1: %2").arg(path, f.errorString());
    return false;
  }
  // The newline count bounds the rows a single station can have: a header and three rows give 4
  // places per station. The minimum of 1 covers text without a newline.
  const QByteArray text = f.readAll();
  // The whole recording is kept: a store as large as its rows.
  TraceStore store(static_cast<std::size_t>(std::max<qsizetype>(text.count('\n'), 1)));
  std::string why;
  if (!ImportCsv(std::string_view(text.constData(), static_cast<std::size_t>(text.size())), store, why)) {
    error = path + ": " + QString::fromStdString(why);
    return false;
  }
  // Running must be off before SetWindowSeconds below, which would otherwise rebuild instead of
  // setting the range. The stream is stopped before the stores are exchanged, so that no live
  // sample gets in among the recorded ones.
  SetRunning(false);
  source_.Stop();
  store_ = std::move(store);
  file_ = path;
  triggeredAt_.reset();
  armed_ = false;
  // The whole run in view.
  const double first = store_.First().value_or(0), last = store_.Last().value_or(0);
  Rebuild();
  // At least 0.01 s, since a recording of one instant would give a range of no width. This call
  // centres the window on the old view, so the range is set again from the first sample.
  SetWindowSeconds(std::max(last - first, 0.01));
  plot_->xAxis->setRange(first, first + window_);
  Redraw();
  return true;
}

bool ScopeWindow::ExportCsv(const QString& path, QString& error) const {
  const auto [t0, t1] = VisibleTime();
  // The namespace is needed because the member of the same name hides the free function. The
  // chosen stations limit the rows; the chosen channels are not passed on.
  const std::string text = scope::ExportCsv(store_, stations_, t0, t1);
  QFile f(path);
  // A short write counts as a failure, just like a file that cannot be opened.
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      f.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
    error = tr("cannot write %1: %2").arg(path, f.errorString());
    return false;
  }
  return true;
}

bool ScopeWindow::ExportPng(const QString& path) { return plot_->savePng(path); }

// Stopping halts the redraws but not the stream: samples go on filling the store, and a later Run
// continues without a new connection.
void ScopeWindow::SetRunning(bool on) {
  if (on && !source_.Running()) {
    QString error;
    // Connect calls back here with the source running, so the second call passes this branch. The
    // two would recurse without end if Running() were still false after a successful start.
    if (!Connect(error)) return;  // Connect starts the run itself
    return;
  }
  running_ = on;
  run_->setText(on ? tr("Stop") : tr("Run"));
  if (on) {
    triggeredAt_.reset();
    triggerLine_->setVisible(false);
    fpsSince_ = QDateTime::currentMSecsSinceEpoch();
    fpsFrames_ = 0;
    timer_.start();
  } else {
    timer_.stop();
  }
  Rebuild();  // thinned while running, every sample when stopped
}

void ScopeWindow::SetWindowSeconds(double seconds) {
  window_ = seconds;
  // Without the block, setValue would emit valueChanged and enter this method again.
  windowSpin_->blockSignals(true);
  // The spin box would clamp a long recording: for 95 s its maximum goes from 40 to 95. It is not
  // lowered again afterwards.
  windowSpin_->setMaximum(std::max(windowSpin_->maximum(), seconds));
  windowSpin_->setValue(seconds);
  windowSpin_->blockSignals(false);
  if (running_) {
    Rebuild();  // thinned to the new width
    return;
  }
  // The middle is kept: a view of 2 to 12 s narrowed to 4 s becomes 5 to 9 s. After a trigger, the
  // event is the middle.
  const double centre = triggeredAt_.value_or(plot_->xAxis->range().center());
  plot_->xAxis->setRange(centre - window_ / 2, centre + window_ / 2);
  Redraw();
}

// Also called from code, so the boxes are brought into line with the bits, their signals blocked
// to keep toggled from calling back. Bit 0 has no box.
void ScopeWindow::SetStations(unsigned bits) {
  stations_ = bits;
  for (int s = 1; s < 16; ++s) {
    stationBox_[s]->blockSignals(true);
    stationBox_[s]->setChecked(bits & (1u << s));
    stationBox_[s]->blockSignals(false);
  }
  Rebuild();
}

void ScopeWindow::SetChannels(unsigned bits) {
  channels_ = bits;
  for (int c = 0; c < kChannels; ++c) {
    channelBox_[c]->blockSignals(true);
    channelBox_[c]->setChecked(bits & (1u << c));
    channelBox_[c]->blockSignals(false);
  }
  Rebuild();
}

// Shows the trigger in the controls without arming it. The level box rounds to whole units while
// trigger_ keeps the exact level, until a click on Arm reads the controls back.
void ScopeWindow::SetTrigger(const Trigger& trigger) {
  trigger_ = trigger;
  triggerKind_->setCurrentIndex(static_cast<int>(trigger.kind));
  triggerStation_->setValue(trigger.station);
  triggerChannel_->setCurrentIndex(static_cast<int>(trigger.channel));
  triggerLevel_->setValue(trigger.level);
  triggerEdge_->setCurrentIndex(trigger.rising ? 0 : 1);
  triggerCommand_->setText(QString::fromStdString(trigger.command));
}

void ScopeWindow::Arm() {
  if (!trigger_) return;
  if (running_) {
    // Live: the first event from now on, then the window filled around it.
    armed_ = true;
    // With an empty store the search starts at minus infinity, so even the first sample to come
    // can count.
    armedAfter_ = store_.Last().value_or(-INFINITY);
    triggeredAt_.reset();
    triggerLine_->setVisible(false);
    triggerState_->setText(tr("armed"));
    return;
  }
  // Stopped: the next event after the last one found, or after the view's start.
  const double after = triggeredAt_.value_or(plot_->xAxis->range().lower);
  // As the search starts from the last event found, repeated calls step through the events one by
  // one. When none is left, the last one stays marked.
  const std::optional<double> t = FindTrigger(*trigger_, store_, after);
  if (!t) {
    triggerState_->setText(tr("no event after %1 s").arg(Number(after)));
    return;
  }
  triggeredAt_ = t;
  plot_->xAxis->setRange(*t - window_ / 2, *t + window_ / 2);
  triggerState_->setText(tr("triggered at %1 s").arg(Number(*t)));
  Redraw();
}

// Replots directly instead of through Redraw, so a click neither moves the view nor counts as a
// frame. An index other than 1 or 2 would write outside the arrays.
void ScopeWindow::SetCursor(int which, double t) {
  cursor_[which - 1] = t;
  cursorSet_[which - 1] = true;
  UpdateReadout();
  plot_->replot();
}

std::pair<double, double> ScopeWindow::VisibleTime() const {
  return {plot_->xAxis->range().lower, plot_->xAxis->range().upper};
}

// Runs for each batch of the stream and draws nothing unless a station is new; the timer picks the
// rest up through dirty_.
void ScopeWindow::Received(std::vector<Sample>& samples) {
  unsigned present = present_;
  for (const Sample& s : samples) {
    store_.Add(s);
    present |= 1u << s.station;
  }
  dirty_ = true;
  // present_ itself is left alone here, because Rebuild works it out again from the store.
  if (present != present_) Rebuild();
}

void ScopeWindow::Rebuild() {
  // This deletes the QCPGraph objects, so the pointers in graphs_ must go at the same time.
  plot_->clearGraphs();
  graphs_.clear();
  present_ = 0;
  for (int s = 1; s < 16; ++s) {
    const Ring<Sample>& ring = store_.Of(s);
    if (ring.Size() == 0) continue;
    // Set before the filters, so a hidden station or an I/O station counts as known. Otherwise
    // each batch from it would cause another rebuild.
    present_ |= 1u << s;
    if (!(stations_ & (1u << s)) || ring.Back().io) continue;  // an I/O station has no motion channels
    for (int c = 0; c < kChannels; ++c) {
      if (!(channels_ & (1u << c))) continue;
      const auto channel = static_cast<Channel>(c);
      QCPAxis* valueAxis = channel == Channel::kFollowingError ? errorAxis_
                           : IsSpeed(channel)                  ? plot_->yAxis2
                                                               : plot_->yAxis;
      QCPGraph* g = plot_->addGraph(plot_->xAxis, valueAxis);
      g->setPen(PenFor(s, channel));
      g->setName(QString("%1 %2").arg(s).arg(ChannelName(channel)));
      g->setAdaptiveSampling(!running_);  // running, the thinner has done it
      // Running, a trace gets two points per column of pixels: far fewer
      // to draw 30 times a second, and the same picture. Stopped, all of them.
      const double column = running_ ? window_ / std::max(plot_->axisRect()->width(), 100) : 0;
      // The samples already pushed out of the ring count as seen, so the first Append starts at
      // the oldest one kept. For the thinner, 10 s over 800 pixels make columns of 0.0125 s, about
      // six samples at a 2 ms cycle. The floor of 100 pixels guards against a plot that has no
      // real width yet.
      graphs_[{s, c}] = {g, ring.Pushed() - ring.Size(), MinMaxThinner(column)};
    }
  }
  // A legend of more lines than fit would hide the traces.
  plot_->legend->setVisible(graphs_.size() <= kLegendLines);
  // The new graphs are empty; without this flag Redraw would skip Append and show nothing.
  dirty_ = true;
  Redraw();
}

void ScopeWindow::Append() {
  QVector<double> keys, values;
  for (auto& [key, trace] : graphs_) {
    const Ring<Sample>& ring = store_.Of(key.first);
    if (ring.Pushed() == trace.seen) continue;
    const auto channel = static_cast<Channel>(key.second);
    // Number of the oldest sample still in the ring, counted like seen. With 25100 pushed and
    // 20000 kept it is 5100; a trace that has seen 25000 starts at index 19900 and takes the last
    // 100. If its next sample has been overwritten, it starts at index 0.
    const std::uint64_t first = ring.Pushed() - ring.Size();
    keys.clear();
    values.clear();
    for (std::size_t i = trace.seen > first ? trace.seen - first : 0; i < ring.Size(); ++i)
      trace.thinner.Add(ring[i].Seconds(), ring[i].Value(channel), [&](double t, double v) {
        keys.push_back(t);
        values.push_back(v);
      });
    // The true tells QCustomPlot that the keys are sorted already, so times must not go backwards
    // within a ring.
    trace.graph->addData(keys, values, true);
    trace.seen = ring.Pushed();
  }
}

// Scales each value axis to the points inside the visible time range. An axis without such points
// keeps its range.
void ScopeWindow::FitValues() {
  for (QCPAxis* axis : {plot_->yAxis, plot_->yAxis2, errorAxis_}) {
    QCPRange range;
    bool any = false;
    for (QCPAbstractPlottable* p : axis->plottables()) {
      bool found = false;
      // The cast holds because addGraph is the only source of plottables here; another kind on
      // these axes would break it.
      const QCPRange r = static_cast<QCPGraph*>(p)->getValueRange(found, QCP::sdBoth, plot_->xAxis->range());
      if (!found) continue;
      // The first range found replaces the default of 0 to 0, which would otherwise pull zero into
      // every fit.
      range = any ? QCPRange(std::min(range.lower, r.lower), std::max(range.upper, r.upper)) : r;
      any = true;
    }
    if (!any) continue;
    // 5% on each side, but at least 1: values from 0 to 1000 get -50 to 1050, and a flat trace at
    // 500 gets 499 to 501 instead of no height.
    const double margin = std::max(range.size() * 0.05, 1.0);
    axis->setRange(range.lower - margin, range.upper + margin);
  }
}

void ScopeWindow::Redraw() {
  if (dirty_) Append();
  dirty_ = false;
  const std::optional<double> last = store_.Last();
  if (running_ && last) {
    if (armed_ && !triggeredAt_) {
      // Both optionals are filled here, since Arm alone sets armed_, and only after it has a
      // trigger and a start time.
      if (const std::optional<double> t = FindTrigger(*trigger_, store_, *armedAfter_)) {
        triggeredAt_ = t;
        triggerState_->setText(tr("triggered at %1 s").arg(Number(*t)));
      }
    }
    if (triggeredAt_) {
      // With a trigger at 12 s and a window of 10 s the view stands at 7 to 17 s, and its right
      // half fills until a sample reaches 17 s.
      plot_->xAxis->setRange(*triggeredAt_ - window_ / 2, *triggeredAt_ + window_ / 2);
      if (*last >= *triggeredAt_ + window_ / 2) {  // the window is full: hold it, every sample drawn
        armed_ = false;
        // SetRunning rebuilds and calls Redraw again with running_ off, which draws this frame in
        // full; hence the return. triggeredAt_ and the range survive, so the event stays in the
        // middle.
        SetRunning(false);
        return;
      }
    } else {
      plot_->xAxis->setRange(*last - window_, *last);
    }
    // What scrolled out of every window is let go.
    const double keep = plot_->xAxis->range().lower;
    // Only the graphs lose these points. The store still has them, up to its own limit, for a
    // wider window or a stop.
    for (auto& [key, trace] : graphs_) trace.graph->data()->removeBefore(keep);
  }
  triggerLine_->setVisible(triggeredAt_.has_value());
  if (triggeredAt_) {
    // Two points at the same time and different heights make a vertical line, which the item
    // extends across the plot.
    triggerLine_->point1->setCoords(*triggeredAt_, 0);
    triggerLine_->point2->setCoords(*triggeredAt_, 1);
  }
  // Running, the value axes follow a few times a second: steadier to read,
  // and a search through every trace less per frame.
  if (!running_ || frames_ % 4 == 0) FitValues();
  UpdateReadout();
  plot_->replot();
  ++frames_;
  ++fpsFrames_;
  UpdateStatus();
}

void ScopeWindow::UpdateReadout() {
  for (int i = 0; i < 2; ++i) {
    cursorLine_[i]->setVisible(cursorSet_[i]);
    cursorLine_[i]->point1->setCoords(cursor_[i], 0);
    cursorLine_[i]->point2->setCoords(cursor_[i], 1);
  }
  const QString text = Readout();
  // Setting the same text again would lose the user's selection and scroll position on every
  // frame.
  if (readout_->toPlainText() != text) readout_->setPlainText(text);
}

QString ScopeWindow::Readout() const {
  if (!cursorSet_[0] || !cursorSet_[1]) return tr("set both cursors");
  // dt is cursor 2 minus cursor 1, so it is negative when cursor 2 lies to the left: 1.5 s and
  // 1.25 s give -0.25 s.
  QString text = QString("t1 %1 s\nt2 %2 s\ndt %3 s\n").arg(Number(cursor_[0]), Number(cursor_[1]),
                                                           Number(cursor_[1] - cursor_[0]));
  for (const auto& [key, graph] : graphs_) {
    // The values come from the store, not from the graph, so thinning does not affect them. The
    // graphs only decide which traces are listed.
    const scope::Readout r = CursorReadout(store_.Of(key.first), static_cast<Channel>(key.second), cursor_[0], cursor_[1]);
    if (!r.dv) continue;
    text += QString("%1 %2: %3 -> %4, d %5\n")
                .arg(key.first)
                .arg(ChannelName(static_cast<Channel>(key.second)))
                .arg(Number(*r.v1), Number(*r.v2), Number(*r.dv));
  }
  return text;
}

void ScopeWindow::UpdateStatus() {
  QString text;
  if (!file_.isEmpty()) {
    text = tr("recording %1").arg(QFileInfo(file_).fileName());
    status_->setToolTip(file_);
  } else if (source_.Running()) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The rate is averaged over the time that really passed: 26 frames in 1040 ms give 25.0.
    // SetRunning(true) restarts the count, which keeps a pause out of it.
    if (now - fpsSince_ >= 1000) {
      fps_ = static_cast<double>(fpsFrames_) * 1000.0 / static_cast<double>(now - fpsSince_);
      fpsSince_ = now;
      fpsFrames_ = 0;
    }
    text = tr("live from %1, %2 samples dropped by the simulator, %3 frames/s")
               .arg(QString::fromStdString(ControlSocket(request_).native()))
               .arg(source_.Dropped())
               .arg(fps_, 0, 'f', 1);
  } else {
    text = tr("not connected (File > Connect)");
  }
  if (status_->text() != text) status_->setText(text);
}

}  // namespace kvbus::scope
