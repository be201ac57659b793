// The scope's window, offscreen, on a known recording: what it draws
// (against a reference picture, within a tolerance), the trigger, the
// cursors, the exports; and the program's command line.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QImage>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <qcustomplot.h>

#include <thread>

#include "run_until.h"
#include "scope_window.h"
#include "serve/control_client.h"
#include "serve/server.h"

namespace kvbus::scope {
namespace {

const QString kRecording = SCOPE_DATA "/positioning_alarm.csv";

// The fonts the window draws with here, which the test main loaded (and no
// others are there): the same picture on any machine.
ScopeWindow::Fonts Named() { return {QFont("DejaVu Sans", 9), QFont("DejaVu Sans Mono")}; }

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_.resize(1200, 720);
    window_.show();
    QString error;
    ASSERT_TRUE(window_.OpenRecording(kRecording, error)) << error.toStdString();
  }
  ScopeWindow window_{WatchRequest{}, Named()};
};

// Share of pixels whose colour differs by more than `tolerance` in a channel.
double Differing(const QImage& a, const QImage& b, int tolerance) {
  if (a.size() != b.size()) return 1;
  long differ = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      differ += std::abs(qRed(p) - qRed(q)) > tolerance || std::abs(qGreen(p) - qGreen(q)) > tolerance ||
                std::abs(qBlue(p) - qBlue(q)) > tolerance;
    }
  return static_cast<double>(differ) / (a.width() * a.height());
}

// The picture is written to the build tree each time: look at it, and copy
// it over the reference when the window changes on purpose.
TEST_F(WindowTest, DrawsTheRecordingAsTheReferencePictureShows) {
  // Drawn with the fonts named, not a stand-in for one that is missing.
  for (const QWidget* w : {static_cast<const QWidget*>(window_.Plot()),
                           static_cast<const QWidget*>(window_.findChild<QPlainTextEdit*>())})
    EXPECT_EQ(QFontInfo(w->font()).family(), w->font().family());
  window_.SetStations((1u << 1) | (1u << 2));
  window_.SetCursor(1, 1.0);
  window_.SetCursor(2, 2.0);
  QApplication::processEvents();
  const QImage shot = window_.grab().toImage().convertToFormat(QImage::Format_RGB32);
  shot.save(SCOPE_ACTUAL);
  const QImage reference = QImage(SCOPE_DATA "/scope-reference.png").convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(reference.isNull()) << "no reference picture; this run's is " SCOPE_ACTUAL;
  EXPECT_EQ(shot.size(), reference.size());
  // Room for a glyph drawn a shade apart, not for a trace in another colour or place.
  EXPECT_LT(Differing(shot, reference, 40), 0.002) << "compare " SCOPE_ACTUAL " with the reference";
  // Not a blank window: the traces are there in the station colours.
  EXPECT_GT(Differing(shot, QImage(shot.size(), QImage::Format_RGB32), 40), 0.3);
}

TEST_F(WindowTest, ShowsTheWholeRecordingWithEveryChosenTrace) {
  const auto [t0, t1] = window_.VisibleTime();
  EXPECT_DOUBLE_EQ(t0, *window_.Store().First());
  EXPECT_DOUBLE_EQ(t1, *window_.Store().Last());
  // Servo stations 1..4, four channels each by default; the I/O station has none.
  EXPECT_EQ(window_.Plot()->graphCount(), 16);
  window_.SetChannels(1u << static_cast<int>(Channel::kFollowingError));
  window_.SetStations(1u << 1 | 1u << 5);
  ASSERT_EQ(window_.Plot()->graphCount(), 1);
  EXPECT_EQ(window_.Plot()->graph(0)->dataCount(), static_cast<int>(window_.Store().Of(1).Size()));
  EXPECT_EQ(window_.Plot()->graph(0)->valueAxis()->label(), "following error [units]");
  EXPECT_EQ(window_.Plot()->xAxis->label(), "time [s]");
  // Following error in its pane, one time one column of pixels in both panes.
  QCPAxisRect* const pane = window_.Plot()->graph(0)->valueAxis()->axisRect();
  QCPAxisRect* const main = window_.Plot()->xAxis->axisRect();
  ASSERT_NE(pane, main);
  EXPECT_TRUE(pane->visible());
  EXPECT_EQ(window_.Plot()->plotLayout()->rowCount(), 2);
  EXPECT_LT(pane->bottom(), main->top()) << "above positions and speeds";
  EXPECT_EQ(pane->left(), main->left());
  EXPECT_EQ(pane->right(), main->right());
  EXPECT_EQ(pane->axis(QCPAxis::atBottom)->range(), window_.Plot()->xAxis->range());
  window_.SetCursor(1, 1.0);
  window_.SetCursor(2, 2.0);
  Trigger alarm;
  alarm.kind = Trigger::Kind::kAlarm;
  window_.SetTrigger(alarm);
  window_.Arm();
  ASSERT_TRUE(window_.TriggeredAt());
  // Each pane's two cursors and trigger line; the hidden pane draws none.
  const auto linesShown = [&](QCPAxisRect* rect) {
    int shown = 0;
    for (int i = 0; i < window_.Plot()->itemCount(); ++i)
      shown += window_.Plot()->item(i)->clipAxisRect() == rect && window_.Plot()->item(i)->visible();
    return shown;
  };
  EXPECT_EQ(linesShown(pane), 3);
  EXPECT_EQ(linesShown(main), 3);
  window_.SetChannels(1u << static_cast<int>(Channel::kFeedback));
  EXPECT_FALSE(pane->visible()) << "no following error, no pane";
  EXPECT_EQ(window_.Plot()->plotLayout()->rowCount(), 1);
  EXPECT_EQ(linesShown(pane), 0);
  EXPECT_EQ(linesShown(main), 3);
  window_.SetChannels(1u << static_cast<int>(Channel::kFollowingError));
  EXPECT_TRUE(pane->visible());
  EXPECT_EQ(window_.Plot()->plotLayout()->rowCount(), 2);
}

// The alarm in the middle of the move, and the level the move passes only
// after it, found where the samples have them; each Arm goes on from the last event.
TEST_F(WindowTest, TriggerCentresTheWindowOnTheEvent) {
  window_.SetWindowSeconds(4);  // around the middle of the run: from before its start
  const Ring<Sample>& ring = window_.Store().Of(1);
  double alarmAt = -1, crossing = -1;
  for (std::size_t i = 1; i < ring.Size(); ++i) {
    if (alarmAt < 0 && ring[i].alarm != 0 && ring[i - 1].alarm == 0) alarmAt = ring[i].Seconds();
    if (crossing < 0 && ring[i - 1].position < 50000 && ring[i].position >= 50000) crossing = ring[i].Seconds();
  }
  ASSERT_GT(alarmAt, 0);
  ASSERT_GT(crossing, alarmAt) << "the alarm stops the move short of 50000";

  Trigger level;
  level.level = 50000;
  Trigger alarm;
  alarm.kind = Trigger::Kind::kAlarm;
  window_.SetTrigger(alarm);
  window_.Arm();
  ASSERT_TRUE(window_.TriggeredAt());
  EXPECT_DOUBLE_EQ(*window_.TriggeredAt(), alarmAt);
  EXPECT_NEAR(window_.VisibleTime().first, alarmAt - 2, 1e-9);
  EXPECT_NEAR(window_.VisibleTime().second, alarmAt + 2, 1e-9);
  window_.Arm();
  EXPECT_DOUBLE_EQ(*window_.TriggeredAt(), alarmAt) << "no second alarm: the view stays";

  window_.SetTrigger(level);
  window_.Arm();
  ASSERT_TRUE(window_.TriggeredAt());
  // At the crossing, between the row before and the first row at or above the level.
  EXPECT_LE(*window_.TriggeredAt(), crossing);
  EXPECT_GT(*window_.TriggeredAt(), crossing - 0.02 - 1e-9);
  EXPECT_NEAR(window_.VisibleTime().first, *window_.TriggeredAt() - 2, 1e-9);
}

// Times to the microsecond and values in whole units, as the data has them,
// with their units; a cursor between two rows reads the line drawn between them.
TEST_F(WindowTest, CursorsReadTimeAndValueDifferences) {
  window_.SetChannels(1u << static_cast<int>(Channel::kFeedback) | 1u << static_cast<int>(Channel::kSpeed));
  window_.SetStations(1u << 1);
  EXPECT_EQ(window_.Readout(), "set both cursors");
  window_.SetCursor(1, 0.5123456);  // between the rows of 0.50 and 0.52 s
  window_.SetCursor(2, 1.5);
  const Ring<Sample>& ring = window_.Store().Of(1);
  const auto at = [&](Channel c, double t) { return std::llround(*ValueAt(ring, c, t)); };
  const std::int64_t f1 = at(Channel::kFeedback, 0.512346), f2 = at(Channel::kFeedback, 1.5);
  const std::int64_t s1 = at(Channel::kSpeed, 0.512346), s2 = at(Channel::kSpeed, 1.5);
  ASSERT_NE(f1, f2) << "the axis moves between the cursors";
  ASSERT_NE(*ValueAt(ring, Channel::kFeedback, 0.512346), static_cast<double>(f1)) << "between two rows";
  EXPECT_EQ(window_.Readout().toStdString(),
            QString("t1 0.512346 s\nt2 1.5 s\ndt 0.987654 s\n1 feedback [units]\n  %1 -> %2, d %3\n"
                    "1 speed [units/s]\n  %4 -> %5, d %6\n")
                .arg(f1)
                .arg(f2)
                .arg(f2 - f1)
                .arg(s1)
                .arg(s2)
                .arg(s2 - s1)
                .toStdString());
}

TEST_F(WindowTest, ExportsTheVisibleWindow) {
  QTemporaryDir dir;
  window_.SetStations(1u << 2);
  window_.SetWindowSeconds(0.5);
  const auto [t0, t1] = window_.VisibleTime();
  QString error;
  ASSERT_TRUE(window_.ExportCsv(dir.filePath("w.csv"), error)) << error.toStdString();
  QFile f(dir.filePath("w.csv"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray text = f.readAll();
  TraceStore back(1000);
  std::string why;
  ASSERT_TRUE(ImportCsv(text.toStdString(), back, why)) << why;
  EXPECT_EQ(back.Stations(), std::vector<int>{2});
  EXPECT_GE(*back.First(), t0);
  EXPECT_LE(*back.Last(), t1);
  EXPECT_EQ(back.Of(2).Size(), LowerBound(window_.Store().Of(2), std::nextafter(t1, 1e9)) -
                                    LowerBound(window_.Store().Of(2), t0));

  ASSERT_TRUE(window_.ExportPng(dir.filePath("w.png")));
  const QImage png(dir.filePath("w.png"));
  EXPECT_EQ(png.size(), window_.Plot()->size());
  EXPECT_FALSE(window_.ExportCsv(dir.filePath("no/such/dir/w.csv"), error));
  EXPECT_TRUE(error.contains("cannot write")) << error.toStdString();
}

// Live from a simulator in this process on a virtual clock: the traces fill
// as simulated time moves, thinned to the plot's width, the view rolls with
// the newest sample, and the simulator's end stops the run.
TEST(LiveTest, DrawsWhatTheSimulatorStreamsUntilItEnds) {
  QTemporaryDir dir;
  VirtualClock clock(1'000'000);
  BoardOptions options;
  options.stateDir = dir.filePath("state").toStdString();
  Board board(clock, options);
  auto server = std::make_unique<Server>(board, ServerOptions{.deviceDir = dir.filePath("dev").toStdString()});
  server->Open();
  std::thread serving([&] { server->Run(); });

  WatchRequest request;
  request.deviceDir = dir.filePath("dev").toStdString();
  ScopeWindow window(request);
  window.resize(1200, 720);
  window.show();
  window.SetWindowSeconds(2);
  QString error;
  ASSERT_TRUE(window.Connect(error)) << error.toStdString();
  EXPECT_TRUE(window.Running());
  ASSERT_TRUE(ControlRequest(ControlSocket(request), "advance 4s").ok);  // 2000 cycles
  RunUntil([&] { return window.Store().Of(5).Size() > 2000; });
  ASSERT_EQ(window.Store().Stations(), (std::vector<int>{1, 2, 3, 4, 5}));
  const std::uint64_t frames = window.Frames();
  RunUntil([&] { return window.Frames() > frames + 2; });
  EXPECT_EQ(window.Plot()->graphCount(), 16);  // four channels of the four axes
  EXPECT_DOUBLE_EQ(window.VisibleTime().second, 4.0);
  EXPECT_DOUBLE_EQ(window.VisibleTime().first, 2.0);
  const int points = window.Plot()->graph(0)->dataCount();
  EXPECT_GT(points, 100);
  EXPECT_LE(points, 2 * window.Plot()->xAxis->axisRect()->width() + 4) << "two points a column of pixels at most";

  window.SetRunning(false);  // stopped: every sample
  EXPECT_GE(window.Plot()->graph(0)->dataCount(), 1000);
  window.SetRunning(true);

  // Armed while running: an alarm 4 s in; the run holds once a second after it is in.
  Trigger alarm;
  alarm.kind = Trigger::Kind::kAlarm;
  window.SetTrigger(alarm);
  window.Arm();
  ASSERT_TRUE(ControlRequest(ControlSocket(request), "alarm 1 0x51").ok);
  ASSERT_TRUE(ControlRequest(ControlSocket(request), "advance 3s").ok);
  RunUntil([&] { return !window.Running(); });
  ASSERT_TRUE(window.TriggeredAt());
  const Ring<Sample>& axis = window.Store().Of(1);
  std::size_t first = 0;
  while (first < axis.Size() && axis[first].alarm == 0) ++first;
  ASSERT_LT(first, axis.Size());
  EXPECT_DOUBLE_EQ(*window.TriggeredAt(), axis[first].Seconds());
  EXPECT_DOUBLE_EQ(window.VisibleTime().first, *window.TriggeredAt() - 1);
  EXPECT_DOUBLE_EQ(window.VisibleTime().second, *window.TriggeredAt() + 1);

  // Held, the view keeps what it shows, for the cursors and the export too,
  // while the simulator goes on; Run takes up what came meanwhile.
  window.SetCursor(1, *window.TriggeredAt() - 0.5);
  window.SetCursor(2, *window.TriggeredAt() + 0.5);
  const auto exported = [&] {
    QString error;
    EXPECT_TRUE(window.ExportCsv(dir.filePath("held.csv"), error)) << error.toStdString();
    QFile f(dir.filePath("held.csv"));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
  };
  const QByteArray shown = exported();
  const QString readout = window.Readout();
  const std::uint64_t heldCycle = axis.Back().cycle;
  const std::size_t heldRows = axis.Size();
  // A message of the stream may end between two stations of a cycle.
  std::uint64_t after = 0;
  for (int s = 1; s <= 5; ++s) after += 4000 - window.Store().Of(s).Back().cycle;
  ASSERT_TRUE(ControlRequest(ControlSocket(request), "advance 1s").ok);  // to 8 s: cycle 4000
  RunUntil([&] { return window.Store().Waiting() == after; });
  EXPECT_EQ(window.Store().Waiting(), after) << "every row after the held ones waits";
  EXPECT_FALSE(window.Running());
  EXPECT_EQ(axis.Size(), heldRows);
  EXPECT_EQ(axis.Back().cycle, heldCycle);
  EXPECT_EQ(window.Readout(), readout);
  EXPECT_EQ(exported(), shown);
  EXPECT_GT(shown.count('\n'), 5 * 1000) << "the two seconds around the alarm, five stations";

  window.SetRunning(true);
  EXPECT_EQ(window.Store().Waiting(), 0u);
  EXPECT_EQ(window.Store().Of(1).Size(), 4001u) << "8 s, all of it kept";
  EXPECT_EQ(window.Store().Of(1).Back().cycle, 4000u);
  server->Stop();
  serving.join();
  server.reset();
  RunUntil([&] { return !window.Running(); });
  EXPECT_FALSE(window.Running()) << "the simulator's end stops the run";
  EXPECT_EQ(window.Store().Of(1).Size(), 4001u) << "what came stays";
}

// The usage, the version and wrong values need no display; opening a
// recording does (offscreen here).
TEST(ProgramTest, HelpVersionAndBadArguments) {
  struct Case {
    QStringList args;
    int exit;
    const char* says;
    bool display;
  };
  QProcessEnvironment none = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) none.remove(name);
  QProcessEnvironment offscreen = none;
  offscreen.insert("QT_QPA_PLATFORM", "offscreen");
  for (const Case& c : {Case{{"--help"}, 0, "--device-dir", false}, Case{{"-h"}, 0, "--device-dir", false},
                        Case{{"--version"}, 0, KVBUS_VERSION, false},
                        Case{{"--board-type", "3"}, 2, "--board-type must be 1 or 2", false},
                        Case{{"--stations", "0"}, 2, "--stations", false},
                        Case{{"--channels", "torque"}, 2, "--channels", false},
                        Case{{"--window", "0"}, 2, "--window must be 0.01 to 40 seconds", false},
                        Case{{"-platform", "offscreen", "--window", "41"}, 2, "--window must be", true},
                        Case{{"/no/such.csv"}, 2, "cannot read", true}}) {
    QProcess p;
    p.setProcessEnvironment(c.display ? offscreen : none);
    p.start(KVBUS_SCOPE_PATH, c.args);
    ASSERT_TRUE(p.waitForFinished(30000)) << c.args.join(' ').toStdString();
    const QString out = p.readAllStandardOutput() + p.readAllStandardError();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << c.args.join(' ').toStdString() << ": " << out.toStdString();
    EXPECT_EQ(p.exitCode(), c.exit) << c.args.join(' ').toStdString() << ": " << out.toStdString();
    EXPECT_TRUE(out.contains(c.says)) << out.toStdString();
  }
}

}  // namespace
}  // namespace kvbus::scope
