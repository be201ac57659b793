// kvbus-scope: the live traces of a running kvbus-sim, or a recording of one.
#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <optional>

#include "instruments/control.h"
#include "scope_window.h"

namespace {

// The defaults named here and in the options' help are kept apart from the initial values in
// Options, so a changed default has to be changed in both.
constexpr const char* kDescription =
    "Draws reference, feedback, following error and speeds of the axes of a running kvbus-sim\n"
    "(its control socket, as kvbus-sim ctl finds it) or of a recording made with --record.\n"
    "Left and right click set the two cursors; the wheel zooms the time axis.\n"
    "Reference: kvbus-scope(1).";

// Prints the message and gives exit status 2, so that main can end with return Fail(...).
int Fail(const QString& message) {
  std::fprintf(stderr, "kvbus-scope: %s\n", qPrintable(message));
  return 2;
}

struct Options {
  kvbus::scope::WatchRequest request;
  // Bits 1 to 15, one per station; bit 0 stays clear because stations count from 1.
  std::uint32_t stations = 0xFFFE;
  // Bits 0 to 3: reference, feedback, following error and speed. Reference speed, bit 4, has to be
  // asked for.
  unsigned channels = 0x0F;
  double seconds = 10;
  QString recording;
  bool printRate = false;
};

// The options and reading them, once parsed.
struct CommandLine {
  QCommandLineParser cli;
  const QCommandLineOption boardType{"board-type", "Board 1 or 2 (default 1).", "1|2", "1"};
  const QCommandLineOption deviceDir{"device-dir",
                                     "Directory of the simulator's sockets (else $KVBUS_DEVICE_DIR, "
                                     "$XDG_RUNTIME_DIR, /tmp/kvbus-<uid>).",
                                     "DIR"};
  const QCommandLineOption stations{"stations", "Stations to draw, like 1,2 or 1-4 (default: all).", "LIST"};
  const QCommandLineOption channels{
      "channels", "Channels to draw (default reference,feedback,following_error,speed; also reference_speed).",
      "LIST"};
  const QCommandLineOption every{"every", "Live: every N-th cycle (default 1).", "N", "1"};
  const QCommandLineOption window{"window", "Seconds in view (default 10).", "SECONDS", "10"};
  const QCommandLineOption printRate{"print-rate",
                                     "Print frames per second and the samples the simulator dropped, once a second."};

  CommandLine() {
    cli.setApplicationDescription(kDescription);
    cli.addHelpOption();
    cli.addVersionOption();
    cli.addOptions({boardType, deviceDir, stations, channels, every, window, printRate});
    cli.addPositionalArgument("FILE", "A recording (CSV) to open instead of connecting.", "[FILE]");
  }

  // What is wrong with the values, if anything.
  std::optional<QString> Read(Options& options) const {
    using kvbus::scope::ScopeWindow;
    // Each conversion below sets ok again, so it must be tested before the next one.
    bool ok = false;
    options.request.boardType = cli.value(boardType).toInt(&ok);
    if (!ok || (options.request.boardType != 1 && options.request.boardType != 2))
      return QString("--board-type must be 1 or 2");
    options.request.deviceDir = cli.value(deviceDir).toStdString();
    // Text that is no number clears ok; 0 converts and is caught by the second test.
    options.request.every = cli.value(every).toULongLong(&ok);
    if (!ok || options.request.every < 1) return QString("--every must be a whole number from 1");
    // Without the option both defaults stay. With it the mask chooses what the window draws, while
    // the text itself goes into the request.
    if (cli.isSet(stations)) {
      if (!kvbus::ParseStationList(cli.value(stations).toStdString(), options.stations))
        return QString("--stations: stations 1..15 like 1,2,5 or 1-4");
      options.request.stations = cli.value(stations).toStdString();
    }
    // Parsed only when given: the option has no default value of its own, and ParseChannelList
    // refuses an empty text.
    if (cli.isSet(channels) && !kvbus::scope::ParseChannelList(cli.value(channels).toStdString(), options.channels))
      return QString("--channels: names from reference, feedback, following_error, speed, reference_speed");
    options.seconds = cli.value(window).toDouble(&ok);
    if (!ok || options.seconds < ScopeWindow::kNarrowestSeconds || options.seconds > ScopeWindow::kSpanSeconds)
      return QString("--window must be %1 to %2 seconds").arg(ScopeWindow::kNarrowestSeconds).arg(ScopeWindow::kSpanSeconds);
    if (cli.positionalArguments().size() > 1) return QString("one recording at most");
    if (!cli.positionalArguments().isEmpty()) options.recording = cli.positionalArguments().front();
    options.printRate = cli.isSet(printRate);
    return std::nullopt;
  }
};

void Name() {
  QCoreApplication::setApplicationName("kvbus-scope");
  QCoreApplication::setApplicationVersion(KVBUS_SCOPE_VERSION);
}

}  // namespace

// Both readings fill the same Options, which outlives them. Wrong values end the program with
// status 2, while a simulator that cannot be reached does not.
int main(int argc, char** argv) {
  Options options;
  {
    // First without a display: the usage, the version and wrong values need
    // none. Qt's own arguments (-platform, -style, ...) are unknown here:
    // QApplication takes them out before the second reading.
    QCoreApplication core(argc, argv);
    Name();
    CommandLine line;
    // An unknown option makes parse return false without exiting, so -platform merely skips this
    // block; process, in the second reading, prints such errors and exits.
    if (line.cli.parse(QCoreApplication::arguments())) {
      // showHelp and showVersion end the process, so nothing after them runs.
      if (line.cli.isSet("help")) line.cli.showHelp(0);
      if (line.cli.isSet("version")) line.cli.showVersion();
      if (const std::optional<QString> wrong = line.Read(options)) return Fail(*wrong);
    }
  }
  // One application object may exist at a time, so core has to be gone by here; its block sees to
  // that.
  QApplication app(argc, argv);
  Name();
  {
    CommandLine line;
    line.cli.process(app);
    if (const std::optional<QString> wrong = line.Read(options)) return Fail(*wrong);
  }

  kvbus::scope::ScopeWindow scope(options.request);
  scope.SetStations(options.stations);
  scope.SetChannels(options.channels);
  // OpenRecording sets the width again, to the length of the recording, so this value matters for
  // a live run.
  scope.SetWindowSeconds(options.seconds);
  QString error;
  if (!options.recording.isEmpty()) {
    if (!scope.OpenRecording(options.recording, error)) return Fail(error);
  } else if (!scope.Connect(error)) {
    // The window still opens: the simulator may be started later (File > Connect).
    std::fprintf(stderr, "kvbus-scope: %s\n", qPrintable(error));
  }
  scope.resize(1200, 720);
  scope.show();
  // Declared after scope, it is destroyed first, so its callback cannot outlive the window it
  // refers to.
  QTimer rate;
  if (options.printRate) {
    QObject::connect(&rate, &QTimer::timeout, [&scope] {
      std::printf("%.1f frames/s, %llu samples dropped\n", scope.FramesPerSecond(),
                  static_cast<unsigned long long>(scope.Dropped()));
      // Into a pipe or file stdout is buffered in blocks; without the flush the lines would come
      // late and in batches.
      std::fflush(stdout);
    });
    rate.start(1000);
  }
  return app.exec();
}
