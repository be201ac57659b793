// kvbus-scope: the live traces of a running kvbus-sim, or a recording of one.
#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>
#include <cstdio>

#include "instruments/control.h"
#include "scope_window.h"

namespace {

constexpr const char* kDescription =
    "Draws reference, feedback, following error and speeds of the axes of a running kvbus-sim\n"
    "(its control socket, as kvbus-sim ctl finds it) or of a recording made with --record.\n"
    "Left and right click set the two cursors; the wheel zooms the time axis.\n"
    "Reference: kvbus-scope(1).";

// Returns 2 so that main can write "return Fail(...)" and print the message and set the exit
// status in one statement.
int Fail(const QString& message) {
  std::fprintf(stderr, "kvbus-scope: %s\n", qPrintable(message));
  return 2;
}

}  // namespace

// Options are checked before the window is built, and a bad one ends the program with status 2. So
// does a recording that cannot be opened, while a failed connection is only printed and the window
// still appears.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("kvbus-scope");
  QApplication::setApplicationVersion(KVBUS_SCOPE_VERSION);
  QCommandLineParser cli;
  cli.setApplicationDescription(kDescription);
  cli.addHelpOption();
  cli.addVersionOption();
  const QCommandLineOption boardType("board-type", "Board 1 or 2 (default 1).", "1|2", "1");
  const QCommandLineOption deviceDir("device-dir",
                                     "Directory of the simulator's sockets (else $KVBUS_DEVICE_DIR, "
                                     "$XDG_RUNTIME_DIR, /tmp/kvbus-<uid>).",
                                     "DIR");
  const QCommandLineOption stations("stations", "Stations to draw, like 1,2 or 1-4 (default: all).", "LIST");
  const QCommandLineOption channels(
      "channels", "Channels to draw (default reference,feedback,following_error,speed; also reference_speed).",
      "LIST");
  const QCommandLineOption every("every", "Live: every N-th cycle (default 1).", "N", "1");
  const QCommandLineOption window("window", "Seconds in view (default 10).", "SECONDS", "10");
  const QCommandLineOption printRate("print-rate",
                                     "Print frames per second and the samples the simulator dropped, once a second.");
  cli.addOptions({boardType, deviceDir, stations, channels, every, window, printRate});
  cli.addPositionalArgument("FILE", "A recording (CSV) to open instead of connecting.", "[FILE]");
  // Handles --help, --version and unknown options itself and ends the program there, so the code
  // below sees only known options.
  cli.process(app);

  kvbus::scope::WatchRequest request;
  bool ok = false;
  // toInt gives 0 for text that is not a number; ok tells that apart from a typed 0, and the same
  // flag serves the later conversions.
  request.boardType = cli.value(boardType).toInt(&ok);
  if (!ok || (request.boardType != 1 && request.boardType != 2)) return Fail("--board-type must be 1 or 2");
  request.deviceDir = cli.value(deviceDir).toStdString();
  request.every = cli.value(every).toULongLong(&ok);
  if (!ok || request.every < 1) return Fail("--every must be a whole number from 1");
  // Bits 1 to 15 are set, one for each station number; bit 0 is unused because stations count from
  // 1.
  std::uint32_t stationBits = 0xFFFE;
  if (cli.isSet(stations)) {
    if (!kvbus::ParseStationList(cli.value(stations).toStdString(), stationBits))
      return Fail("--stations: stations 1..15 like 1,2,5 or 1-4");
    // The list is kept in two forms: as text in the request and as bits for the window. Without
    // --stations the request's text is left as it was.
    request.stations = cli.value(stations).toStdString();
  }
  // Bits 0 to 3: reference, feedback, following_error and speed. reference_speed is bit 4 (0x10)
  // and has to be asked for by name.
  unsigned channelBits = 0x0F;
  if (cli.isSet(channels) && !kvbus::scope::ParseChannelList(cli.value(channels).toStdString(), channelBits))
    return Fail("--channels: names from reference, feedback, following_error, speed, reference_speed");
  const double seconds = cli.value(window).toDouble(&ok);
  if (!ok || seconds < 0.01 || seconds > 40) return Fail("--window must be 0.01 to 40 seconds");
  if (cli.positionalArguments().size() > 1) return Fail("one recording at most");

  kvbus::scope::ScopeWindow scope(request);
  scope.SetStations(stationBits);
  scope.SetChannels(channelBits);
  scope.SetWindowSeconds(seconds);
  QString error;
  if (!cli.positionalArguments().isEmpty()) {
    if (!scope.OpenRecording(cli.positionalArguments().front(), error)) return Fail(error);
  } else if (!scope.Connect(error)) {
    // The window still opens: the simulator may be started later (File > Connect).
    std::fprintf(stderr, "kvbus-scope: %s\n", qPrintable(error));
  }
  scope.resize(1200, 720);
  scope.show();
  // Declared after scope and so destroyed before it; the handler below holds a reference to scope.
  QTimer rate;
  if (cli.isSet(printRate)) {
    QObject::connect(&rate, &QTimer::timeout, [&scope] {
      std::printf("%.1f frames/s, %llu samples dropped\n", scope.FramesPerSecond(),
                  static_cast<unsigned long long>(scope.Dropped()));
      // Output to a pipe or file is buffered in blocks, so without the flush the lines would
      // arrive late and in bursts.
      std::fflush(stdout);
    });
    rate.start(1000);
  }
  return app.exec();
}
