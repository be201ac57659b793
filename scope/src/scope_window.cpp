/*
 * Keeps samples from the live source or a recording in store_ and draws them as one trace per
 * chosen station and channel. Received stores a batch and marks the view dirty; the timer's Redraw
 * appends the new points, moves the time axis and replots. Changes of stations, channels, running
 * state or live window width go through Rebuild, which drops the graphs and fills them again from
 * the store. SetRunning switches between a moving, thinned view and a held one with every sample.
 * Connect and OpenRecording replace the store, and arming_ decides where the view stands around a
 * trigger.
 */
#include "scope_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QFontDatabase>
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
#include <iterator>
#include <cmath>
#include <qcustomplot.h>

namespace kvbus::scope {
namespace {

// A colour per station and a line style per channel, all one pixel wide:
// the raster engine's cosmetic stroker draws those, dashed or not, on its
// fast path; a wider pen goes through its general stroker at several times
// the cost.
QPen PenFor(int station, Channel c) {
  // Indexed by station number, 0 to 15, without a check. Stations count from 1, so the black entry
  // merely keeps the index direct.
  static const QColor colours[] = {Qt::black,          QColor(31, 119, 180), QColor(214, 39, 40),
                                   QColor(44, 160, 44), QColor(255, 127, 14), QColor(148, 103, 189),
                                   QColor(140, 86, 75),  QColor(227, 119, 194), QColor(127, 127, 127),
                                   QColor(188, 189, 34), QColor(23, 190, 207), QColor(0, 0, 128),
                                   QColor(128, 0, 0),    QColor(0, 128, 0),    QColor(128, 128, 0),
                                   QColor(0, 128, 128)};
  // By Channel (in pixels on, off, ...): the reference in short dashes
  // beside the solid feedback, the speeds in long ones, none dotted like the grid.
  static const QVector<qreal> patterns[] = {{5, 3}, {}, {5, 2, 1, 2}, {12, 4}, {12, 4, 2, 4}};
  // A new channel without a pattern of its own would read past the array; this stops the build
  // instead.
  static_assert(std::size(patterns) == kChannels);
  QPen pen(colours[station], 1);
  if (const QVector<qreal>& dashes = patterns[static_cast<int>(c)]; !dashes.isEmpty()) pen.setDashPattern(dashes);
  return pen;
}

QString Time(double seconds) { return QString::fromStdString(Seconds(Microseconds(seconds))); }

// The samples a live run keeps per station, for the span at its cycle.
TraceStore LiveStore(std::uint64_t cycleUs, std::uint64_t every) {
  // The capacity depends on both the cycle time and the step: with every 10th cycle sent, the same
  // span needs about a tenth of the samples.
  return TraceStore(SamplesFor(ScopeWindow::kSpanSeconds, cycleUs, every), ScopeWindow::kSpanSeconds);
}

}  // namespace

ScopeWindow::Fonts ScopeWindow::SystemFonts() {
  return {QApplication::font(), QFontDatabase::systemFont(QFontDatabase::FixedFont)};
}

// store_ starts as a placeholder until Connect or OpenRecording replaces it. The controls must
// exist before Rebuild, which draws into the plot and writes the readout and the status line.
ScopeWindow::ScopeWindow(WatchRequest request, const Fonts& fonts, QWidget* parent)
    : QMainWindow(parent),
      request_(std::move(request)),
      store_(1),
      source_([this](std::vector<Sample>& s) { Received(s); },
              [this] {
                // Stopping redraws and writes the status line, so the message has to be set
                // afterwards or it would be overwritten at once.
                SetRunning(false);  // what came stays in view
                status_->setText(tr("the simulator ended the stream (File > Connect)"));
              }) {
  setWindowTitle("kvbus-scope");
  setFont(fonts.text);
  BuildControls(fonts);
  // Whole milliseconds: 30 frames/s become an interval of 33 ms.
  timer_.setInterval(1000 / kFramesPerSecond);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { Redraw(); });
  Rebuild();
}

ScopeWindow::~ScopeWindow() = default;

void ScopeWindow::BuildPlot(const Fonts& fonts) {
  plot_ = new QCustomPlot;
  plot_->setFont(fonts.text);
  plot_->setMinimumSize(640, 400);
  // 60 traces of thousands of points at 30 frames/s: plain lines, drawn fast.
  plot_->setNotAntialiasedElements(QCP::aeAll);
  plot_->setPlottingHint(QCP::phFastPolylines, false);
  QCPAxisRect* main = plot_->axisRect();
  // The pane is made here but stands in no layout until ShowErrorPane(true) below inserts it. Its
  // pointer is kept because the pane is taken out and put back as the channels change.
  errorPane_ = new QCPAxisRect(plot_);
  errorAxis_ = errorPane_->axis(QCPAxis::atLeft);
  QCPAxis* errorTime = errorPane_->axis(QCPAxis::atBottom);
  plot_->xAxis->setLabel(tr("time [s]"));
  plot_->yAxis->setLabel(tr("position [units]"));
  plot_->yAxis2->setLabel(tr("speed [units/s]"));
  plot_->yAxis2->setVisible(true);
  errorAxis_->setLabel(tr("following error [units]"));
  errorPane_->axis(QCPAxis::atTop)->setVisible(false);
  errorPane_->axis(QCPAxis::atRight)->setVisible(false);
  errorTime->setTickLabels(false);  // the times stand below the panes
  // The axes the plot made before it had the window's font.
  for (QCPAxisRect* pane : {main, errorPane_})
    for (QCPAxis* axis : pane->axes()) {
      axis->setLabelFont(fonts.text);
      axis->setTickLabelFont(fonts.text);
    }
  // The panes' plotting areas stand one above the other, so that one time
  // is one column of pixels in both.
  auto* columns = new QCPMarginGroup(plot_);
  main->setMarginGroup(QCP::msLeft | QCP::msRight, columns);
  errorPane_->setMarginGroup(QCP::msLeft | QCP::msRight, columns);
  // The link goes one way, from the main time axis to the pane's. Code that moves the view
  // therefore sets plot_->xAxis, and the wheel over the error pane is directed to that axis too.
  QObject::connect(plot_->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), errorTime,
                   qOverload<const QCPRange&>(&QCPAxis::setRange));
  ShowErrorPane(true);
  plot_->legend->setVisible(true);
  // Graphs join the legend only when it is shown (Rebuild): a hidden legend
  // still measures the text of every item at each replot.
  plot_->setAutoAddPlottableToLegend(false);
  QFont legend = fonts.text;
  legend.setPointSize(8);
  plot_->legend->setFont(legend);
  main->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignLeft);
  // The wheel zooms time, in either pane.
  plot_->setInteractions(QCP::iRangeZoom);
  main->setRangeZoom(Qt::Horizontal);
  errorPane_->setRangeZoom(Qt::Horizontal);
  errorPane_->setRangeZoomAxes(plot_->xAxis, nullptr);
  // Each pane gets its own pair of cursor lines and a trigger line, since a line is clipped to one
  // pane and follows that pane's axes.
  for (int pane = 0; pane < 2; ++pane) {
    QCPAxisRect* rect = pane == 0 ? main : errorPane_;
    // A straight line runs endlessly through its two points. Points with the same time and the
    // values 0 and 1 make it vertical across the pane, whatever the value range is.
    const auto line = [&](const QPen& pen) {
      auto* l = new QCPItemStraightLine(plot_);
      l->setClipAxisRect(rect);
      l->point1->setAxes(rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft));
      l->point2->setAxes(rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft));
      l->setPen(pen);
      l->setVisible(false);
      return l;
    };
    for (int i = 0; i < 2; ++i) lines_[pane].cursor[i] = line(QPen(QColor(90, 90, 90), 1, i == 0 ? Qt::DashLine : Qt::DotLine));
    lines_[pane].trigger = line(QPen(Qt::red, 1, Qt::DashLine));
  }
  // Left button: cursor 1; right button: cursor 2.
  QObject::connect(plot_, &QCustomPlot::mousePress, this, [this](QMouseEvent* e) {
    // Other buttons give 0 and are ignored. The x position alone counts, so a click in either pane
    // sets the same time.
    const int which = e->button() == Qt::LeftButton ? 1 : e->button() == Qt::RightButton ? 2 : 0;
    if (which) SetCursor(which, plot_->xAxis->pixelToCoord(e->position().x()));
  });
}

// The error pane stands in row 0, above the main one, with a quarter of the stretch (1 to 3).
// Hiding it takes it out without deleting it, so errorPane_ and errorAxis_ stay valid.
void ScopeWindow::ShowErrorPane(bool on) {
  // Rebuild calls this each time, so an unchanged state must do nothing; otherwise another row
  // would be inserted at every call.
  if (on == errorShown_) return;
  errorShown_ = on;
  QCPLayoutGrid* layout = plot_->plotLayout();
  if (on) {
    layout->insertRow(0);
    layout->addElement(0, 0, errorPane_);
    layout->setRowStretchFactors({1, 3});
  } else {
    layout->take(errorPane_);
    // Removes the row left empty by take, which gives the main pane the full height.
    layout->simplify();
  }
  errorPane_->setVisible(on);  // its axes, graphs and lines with it
}

// Start values are put into the controls before their signals are connected, so that filling them
// in does not call the setters while the window is half built.
void ScopeWindow::BuildControls(const Fonts& fonts) {
  QMenu* file = menuBar()->addMenu(tr("&File"));
  file->addAction(tr("&Connect to the simulator"), this, [this] {
    QString error;
    if (!Connect(error)) QMessageBox::warning(this, "kvbus-scope", error);
  });
  file->addAction(tr("&Open recording..."), this, [this] {
    const QString path = QFileDialog::getOpenFileName(this, tr("Open recording"), {}, "CSV (*.csv)");
    QString error;
    // An empty path means the dialog was cancelled, which is no error.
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

  // The plot comes before the side column, but it joins the window's layout at the end, where the
  // layout also takes ownership of it.
  BuildPlot(fonts);

  auto* side = new QWidget;
  auto* column = new QVBoxLayout(side);
  auto* view = new QGroupBox(tr("View"));
  auto* viewForm = new QFormLayout(view);
  run_ = new QPushButton(tr("Run"));
  // Without a running source, SetRunning(true) connects first, so this button also starts a new
  // live run after a recording.
  QObject::connect(run_, &QPushButton::clicked, this, [this] { SetRunning(!running_); });
  viewForm->addRow(run_);
  windowSpin_ = new QDoubleSpinBox;
  windowSpin_->setRange(kNarrowestSeconds, kSpanSeconds);
  windowSpin_->setDecimals(2);
  windowSpin_->setSuffix(" s");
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
      // The new mask is made from the current one: unticking station 3 in 0xFFFE clears 0x8 and
      // gives 0xFFF6. SetStations then writes all boxes with their signals blocked, so it does not
      // come back here.
      SetStations(on ? stations_ | (1u << s) : stations_ & ~(1u << s));
    });
    // Five to a row: station 7 lands in row 1, column 1, counted from 0.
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
  // TriggerFromControls casts the index to Trigger::Kind, so the items must stand in the order of
  // that enum.
  triggerKind_->addItems({tr("level"), tr("command"), tr("alarm")});
  triggerForm->addRow(tr("On"), triggerKind_);
  triggerStation_ = new QSpinBox;
  triggerStation_->setRange(1, 15);
  triggerForm->addRow(tr("Station"), triggerStation_);
  triggerChannel_ = new QComboBox;
  // Filled in the order of Channel, because the index is cast to it and back.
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
    // The controls are read when Arm is pressed; changing them alone leaves the trigger in force
    // as it was.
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
  QFont fixed = fonts.fixed;
  fixed.setPointSize(8);
  readout_->setFont(fixed);
  readout_->setMinimumHeight(110);
  cursorColumn->addWidget(readout_);
  // The stretch gives the readout what height the other groups leave.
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
  // Index 0 is "rising", as the items were added; SetTrigger maps it back the same way.
  t.rising = triggerEdge_->currentIndex() == 0;
  t.command = triggerCommand_->text().trimmed().toStdString();
  return t;
}

// When the source does not start, the store, the file name and the trigger state stay as they
// were. The reason goes to the caller and to the status line.
bool ScopeWindow::Connect(QString& error) {
  std::string why;
  if (!source_.Start(request_, why)) {
    error = QString::fromStdString(why);
    status_->setText(error);
    return false;
  }
  file_.clear();
  // The cycle time is asked for after Start has succeeded. The new store drops the samples of the
  // run or recording before it.
  store_ = LiveStore(source_.CycleUs(), request_.every);
  arming_.Reset();
  // The source is running by now, so SetRunning does not call Connect again.
  SetRunning(true);
  return true;
}

// The file is read into a store of its own first, so one that cannot be read or parsed leaves the
// view and a live run untouched.
bool ScopeWindow::OpenRecording(const QString& path, QString& error) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    error = tr("cannot read %1: %2").arg(path, f.errorString());
    return false;
  }
  const QByteArray text = f.readAll();
  // The whole recording is kept: a store as large as its rows.
  TraceStore store(static_cast<std::size_t>(std::max<qsizetype>(text.count('\n'), 1)));
  std::string why;
  if (!ImportCsv(std::string_view(text.constData(), static_cast<std::size_t>(text.size())), store, why)) {
    error = path + ": " + QString::fromStdString(why);
    return false;
  }
  // The live run is stopped before the store changes hands, so that no live samples end up among
  // those of the recording.
  SetRunning(false);
  source_.Stop();
  store_ = std::move(store);
  file_ = path;
  arming_.Reset();
  // The whole run in view.
  const double first = store_.First().value_or(0), last = store_.Last().value_or(0);
  Rebuild();
  // SetWindowSeconds centres on the old view, so the range is set once more below. A recording
  // from 3 s to 15 s gives a width of 12 s and the range 3 to 15; a very short one gets the
  // narrowest width.
  SetWindowSeconds(std::max(last - first, kNarrowestSeconds));
  plot_->xAxis->setRange(first, first + window_);
  Redraw();
  return true;
}

// Writes the ticked stations within the visible time. The ticked channels play no part.
bool ScopeWindow::ExportCsv(const QString& path, QString& error) const {
  const auto [t0, t1] = VisibleTime();
  // The qualifier is needed: inside the class the plain name would find this member function.
  const std::string text = scope::ExportCsv(store_, stations_, t0, t1);
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      f.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
    error = tr("cannot write %1: %2").arg(path, f.errorString());
    return false;
  }
  return true;
}

bool ScopeWindow::ExportPng(const QString& path) { return plot_->savePng(path); }

// Switches between following the stream and holding the view. Samples still arrive while held; the
// store sets them aside until Release.
void ScopeWindow::SetRunning(bool on) {
  if (on && !source_.Running()) {
    QString error;
    // Connect calls back here once the source runs. When it fails, the view stays stopped and the
    // status line already says why.
    if (!Connect(error)) return;  // Connect starts the run itself
    return;
  }
  running_ = on;
  run_->setText(on ? tr("Stop") : tr("Run"));
  if (on) {
    // Must come before Rebuild, which fills the traces from what the store shows at that moment.
    store_.Release();  // what came meanwhile joins in
    arming_.Resume();
    // The rate is counted afresh, or the time spent stopped would drag the first figure down.
    fpsSince_ = QDateTime::currentMSecsSinceEpoch();
    fpsFrames_ = 0;
    timer_.start();
  } else {
    // Held, the view keeps exactly what it shows, for the cursors and the
    // export too; what comes meanwhile waits for the next run.
    store_.Hold();
    timer_.stop();
  }
  Rebuild();  // thinned while running, every sample when stopped
}

// Sets the width of the view, from the spin box or from code. Running, Redraw places the range;
// stopped, it is placed here around the trigger or else the present centre.
void ScopeWindow::SetWindowSeconds(double seconds) {
  window_ = seconds;
  // The box rounds to two decimals, and its signal would bring that rounded value back into
  // window_ and redraw a second time.
  windowSpin_->blockSignals(true);
  // A recording may be longer than the span allowed at first. The limit grows with it, or the box
  // would cut the value off.
  windowSpin_->setMaximum(std::max(windowSpin_->maximum(), seconds));
  windowSpin_->setValue(seconds);
  windowSpin_->blockSignals(false);
  if (running_) {
    Rebuild();  // thinned to the new width
    return;
  }
  // With the view at 10 to 20 s and no trigger, a new width of 4 s gives 13 to 17 s.
  const double centre = arming_.At().value_or(plot_->xAxis->range().center());
  plot_->xAxis->setRange(centre - window_ / 2, centre + window_ / 2);
  Redraw();
}

// Blocked signals keep the boxes from calling back, so a new mask causes one Rebuild instead of
// one per changed box.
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

// The controls are brought in line for callers other than the Arm button. Nothing is connected to
// their changes, so no signals need blocking.
void ScopeWindow::SetTrigger(const Trigger& trigger) {
  arming_.Set(trigger);
  triggerKind_->setCurrentIndex(static_cast<int>(trigger.kind));
  triggerStation_->setValue(trigger.station);
  triggerChannel_->setCurrentIndex(static_cast<int>(trigger.channel));
  triggerLevel_->setValue(trigger.level);
  triggerEdge_->setCurrentIndex(trigger.rising ? 0 : 1);
  triggerCommand_->setText(QString::fromStdString(trigger.command));
}

void ScopeWindow::Arm() {
  // Without a trigger set there is nothing to look for.
  if (!arming_.Get()) return;
  if (running_) {
    // Live: the first event from now on, then the window filled around it.
    arming_.Arm(store_.Last());
    triggerState_->setText(tr("armed"));
    // Brings the line and announced_ in step with the newly armed state.
    ShowTrigger();
    return;
  }
  // Stopped: the next event after the last one found, or after the view's start.
  const Arming::Found found = arming_.FindNext(store_, plot_->xAxis->range().lower);
  // The view stays where it is; the message names the time from which the search began.
  if (!found.at) {
    triggerState_->setText(tr("no event after %1 s").arg(Time(found.after)));
    return;
  }
  // The event goes to the middle: found at 12 s with a width of 10 s, the view becomes 7 to 17 s.
  plot_->xAxis->setRange(*found.at - window_ / 2, *found.at + window_ / 2);
  Redraw();
}

void ScopeWindow::ShowTrigger() {
  const std::optional<double> at = arming_.At();
  // Written only when the event's time changes, so that the label is not rewritten at every frame.
  if (at && at != announced_) triggerState_->setText(tr("triggered at %1 s").arg(Time(*at)));
  announced_ = at;
  for (int pane = 0; pane < 2; ++pane) {
    Lines& lines = lines_[pane];
    // A line of the error pane must stay hidden while that pane is out of the layout.
    lines.trigger->setVisible(at && PaneShown(pane));
    if (!at) continue;
    lines.trigger->point1->setCoords(*at, 0);
    lines.trigger->point2->setCoords(*at, 1);
  }
}

// which is 1 or 2 and is not checked. The time is kept even when the view moves away from it.
void ScopeWindow::SetCursor(int which, double t) {
  cursor_[which - 1] = t;
  cursorSet_[which - 1] = true;
  UpdateReadout();
  plot_->replot();
}

std::pair<double, double> ScopeWindow::VisibleTime() const {
  return {plot_->xAxis->range().lower, plot_->xAxis->range().upper};
}

// Takes a batch from the source. Drawing waits for the next timer tick, except when a station
// appears that was not there before: it has no trace yet, so the graphs are rebuilt at once.
void ScopeWindow::Received(std::vector<Sample>& samples) {
  for (const Sample& s : samples) store_.Add(s);
  // present_ need not be kept up here, because the Rebuild of the next run works it out again from
  // the store.
  if (store_.Held()) return;  // nothing of it shows until the next run
  unsigned present = present_;
  for (const Sample& s : samples) present |= 1u << s.station;
  dirty_ = true;
  if (present != present_) Rebuild();
}

// Makes the graphs anew from the store for the present choice and running state. clearGraphs
// deletes the graphs, so graphs_ is emptied with it, before anything can use its pointers.
void ScopeWindow::Rebuild() {
  plot_->clearGraphs();
  graphs_.clear();
  present_ = 0;
  ShowErrorPane(channels_ & (1u << static_cast<int>(Channel::kFollowingError)));
  for (int s = 1; s < 16; ++s) {
    const Ring<Sample>& ring = store_.Of(s);
    if (ring.Size() == 0) continue;
    // Set for unticked and I/O stations as well. Otherwise Received would take them for new at
    // each batch and rebuild every time.
    present_ |= 1u << s;
    if (!(stations_ & (1u << s)) || ring.Back().io) continue;  // an I/O station has no motion channels
    for (int c = 0; c < kChannels; ++c) {
      if (!(channels_ & (1u << c))) continue;
      const auto channel = static_cast<Channel>(c);
      // The following error has its own pane; speeds use the right axis of the main one and
      // positions the left.
      QCPGraph* g = channel == Channel::kFollowingError
                        ? plot_->addGraph(errorPane_->axis(QCPAxis::atBottom), errorAxis_)
                        : plot_->addGraph(plot_->xAxis, IsSpeed(channel) ? plot_->yAxis2 : plot_->yAxis);
      g->setPen(PenFor(s, channel));
      g->setName(QString("%1 %2").arg(s).arg(ChannelName(channel)));
      g->setAdaptiveSampling(!running_);  // running, the thinner has done it
      // Running, a trace gets two points per column of pixels: far fewer
      // to draw 30 times a second, and the same picture. Stopped, all of them.
      const double column = running_ ? window_ / std::max(plot_->xAxis->axisRect()->width(), 100) : 0;
      // Starts at the oldest sample still held, so that Append takes in the whole ring: with 1200
      // pushed and 1000 held, seen is 200. Running with 10 s across 800 pixels, the thinner's
      // column is 0.0125 s; 0 goes with the stopped view.
      graphs_[{s, c}] = {g, ring.Pushed() - ring.Size(), MinMaxThinner(column)};
    }
  }
  // A legend of more lines than fit would hide the traces.
  const bool legend = graphs_.size() <= kLegendLines;
  plot_->legend->setVisible(legend);
  if (legend)
    for (auto& [key, trace] : graphs_) trace.graph->addToLegend();
  // The new graphs are empty; without this Redraw would skip Append and show nothing.
  dirty_ = true;
  Redraw();
}

// Brings each trace up to its ring. seen counts samples since the ring began, not places in it, so
// it stays right when old samples are overwritten.
void ScopeWindow::Append() {
  QVector<double> keys, values;
  for (auto& [key, trace] : graphs_) {
    const Ring<Sample>& ring = store_.Of(key.first);
    if (ring.Pushed() == trace.seen) continue;
    const auto channel = static_cast<Channel>(key.second);
    const std::uint64_t first = ring.Pushed() - ring.Size();
    keys.clear();
    values.clear();
    // With 1250 pushed and 1000 held, the ring begins at number 250. A trace that has seen 1240
    // starts at index 990 and takes ten; one that has seen 100 starts at 0, as the samples between
    // are gone.
    for (std::size_t i = trace.seen > first ? trace.seen - first : 0; i < ring.Size(); ++i)
      trace.thinner.Add(ring[i].Seconds(), ring[i].Value(channel), [&](double t, double v) {
        keys.push_back(t);
        values.push_back(v);
      });
    // The last argument says that the times already ascend, which spares a sort. It relies on
    // samples being stored in the order of time.
    trace.graph->addData(keys, values, true);
    trace.seen = ring.Pushed();
  }
}

// Fits each value axis to what its traces show in the visible time. An axis with nothing in view
// keeps its range.
void ScopeWindow::FitValues() {
  for (QCPAxis* axis : {plot_->yAxis, plot_->yAxis2, errorAxis_}) {
    QCPRange range;
    bool any = false;
    for (QCPAbstractPlottable* p : axis->plottables()) {
      bool found = false;
      // The cast holds because all plottables here are made with addGraph.
      const QCPRange r = static_cast<QCPGraph*>(p)->getValueRange(found, QCP::sdBoth, plot_->xAxis->range());
      if (!found) continue;
      range = any ? QCPRange(std::min(range.lower, r.lower), std::max(range.upper, r.upper)) : r;
      any = true;
    }
    if (!any) continue;
    // Values from 0 to 100 give a margin of 5 and an axis from -5 to 105. A flat trace at 7 gets
    // the least margin, 1, and so 6 to 8 instead of an empty range.
    const double margin = std::max(range.size() * 0.05, 1.0);
    axis->setRange(range.lower - margin, range.upper + margin);
  }
}

// The order matters: new points first, then the time range, then the value axes, which are fitted
// to that range, and the replot last. While stopped it leaves the time range to its callers.
void ScopeWindow::Redraw() {
  if (dirty_) Append();
  dirty_ = false;
  if (running_ && store_.Last()) {
    const Arming::View view = arming_.Follow(store_, window_);
    plot_->xAxis->setRange(view.lower, view.upper);
    if (view.hold) {  // the window around the event is full: hold it, every sample drawn
      // SetRunning rebuilds the graphs and redraws by itself, so this call must end here. running_
      // is false by then, so the inner Redraw does not come this way again.
      SetRunning(false);
      return;
    }
    // What scrolled out of every window is let go.
    for (auto& [key, trace] : graphs_) trace.graph->data()->removeBefore(view.lower);
  }
  ShowTrigger();
  // Running, the value axes follow a few times a second: steadier to read,
  // and a search through every trace less per frame.
  if (!running_ || frames_ % 4 == 0) FitValues();
  UpdateReadout();
  plot_->replot();
  // frames_ runs on and times the fitting of the value axes; fpsFrames_ starts again with each
  // measurement.
  ++frames_;
  ++fpsFrames_;
  UpdateStatus();
}

// Places the cursor lines in both panes and writes their values. It does not replot; that is left
// to the caller.
void ScopeWindow::UpdateReadout() {
  for (int pane = 0; pane < 2; ++pane)
    for (int i = 0; i < 2; ++i) {
      QCPItemStraightLine* line = lines_[pane].cursor[i];
      line->setVisible(cursorSet_[i] && PaneShown(pane));
      line->point1->setCoords(cursor_[i], 0);
      line->point2->setCoords(cursor_[i], 1);
    }
  const QString text = Readout();
  // Setting the text again would throw away the reader's selection and scroll position at each
  // frame.
  if (readout_->toPlainText() != text) readout_->setPlainText(text);
}

QString ScopeWindow::Readout() const {
  if (!cursorSet_[0] || !cursorSet_[1]) return tr("set both cursors");
  // The difference is taken from the same converted times that t1 and t2 are printed from, so the
  // three lines agree.
  QString text = QString("t1 %1 s\nt2 %2 s\ndt %3 s\n").arg(Time(cursor_[0]), Time(cursor_[1]),
                                                           QString::fromStdString(Seconds(Microseconds(cursor_[1]) - Microseconds(cursor_[0]))));
  for (const auto& [key, graph] : graphs_) {
    const auto channel = static_cast<Channel>(key.second);
    // The values come from the store and not from the graph, so thinning a running trace does not
    // change them.
    const scope::Readout r = CursorReadout(store_.Of(key.first), channel, cursor_[0], cursor_[1]);
    // A trace without a value at both cursors has no difference and is left out.
    if (!r.dv) continue;
    text += QString("%1 %2 [%3]\n  %4 -> %5, d %6\n")
                .arg(key.first)
                .arg(ChannelName(channel), ChannelUnit(channel))
                .arg(*r.v1)
                .arg(*r.v2)
                .arg(*r.dv);
  }
  return text;
}

// A recording comes first, since file_ stays set until Connect clears it. The other cases tell a
// stopped view from a running one and from no source at all.
void ScopeWindow::UpdateStatus() {
  QString text;
  if (!file_.isEmpty()) {
    text = tr("recording %1").arg(QFileInfo(file_).fileName());
    status_->setToolTip(file_);
  } else if (source_.Running() && !running_) {
    text = tr("live from %1, stopped: the view holds what it shows, Run goes on live; %2 samples dropped by the "
              "simulator")
               .arg(QString::fromStdString(ControlSocket(request_).native()))
               .arg(source_.Dropped());
  } else if (source_.Running()) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The rate is worked out at most once a second over the time that really passed: 33 frames in
    // 1100 ms give 30.0. In between, the last figure stays.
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
