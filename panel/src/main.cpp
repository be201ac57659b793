#include "binding.h"
#include "widgets.h"

#include <QApplication>
#include <QByteArray>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kHelp =
    "Usage: panelx01 [--help] [--version] [Qt options such as -platform NAME]\n"
    "\n"
    "The operator panel: one window whose buttons and toggles call the board\n"
    "library. The library (libmvctrl00.so, mvctrl00.dll on Windows) is looked for\n"
    "beside the program first, and loaded at the first call the operator asks for.\n"
    "Every failed call is shown on the status line below the window's controls.\n"
    "\n"
    "  -h, --help     show this text and exit\n"
    "  -v, --version  show the version and exit\n"
    "\n"
    "The window needs a display (DISPLAY or WAYLAND_DISPLAY); without one the\n"
    "program says so and exits with status 1. On Linux the library reaches the\n"
    "board simulator through KVBUS_DEVICE_DIR.\n"
    "\n"
    "The operator's guide: " PANELX01_GUIDE "\n"
    "(panel/README.md in the sources); the manual page: panelx01(1).\n";

bool asked(int argc, char** argv, const char* longName, const char* shortName) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], longName) == 0 || std::strcmp(argv[i], shortName) == 0) return true;
  return false;
}

// Until the window system is reached, Qt's messages are held back: if it
// cannot be reached they would be several lines and an abort where one line
// and a plain exit say it all.
QtMessageHandler qtHandler = nullptr;
QList<std::pair<QtMsgType, QString>> held;

void startupMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type != QtFatalMsg) {
    held.append({type, message});
    return;
  }
  const QByteArray display = qEnvironmentVariableIsSet("DISPLAY") ? qgetenv("DISPLAY") : qgetenv("WAYLAND_DISPLAY");
  if (display.isEmpty())
    std::fprintf(stderr, "panelx01: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are not set)\n");
  else
    std::fprintf(stderr, "panelx01: cannot open the window on display %s\n", display.constData());
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (asked(argc, argv, "--help", "-h")) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (asked(argc, argv, "--version", "-v")) {
    std::printf("panelx01 %s\n", PANELX01_VERSION);
    return 0;
  }
  qtHandler = qInstallMessageHandler(startupMessage);
  QApplication app(argc, argv);
  qInstallMessageHandler(qtHandler);
  for (const auto& [type, message] : held) qtHandler(type, QMessageLogContext(), message);
  held.clear();

  // Nothing is loaded here: the library comes in with the first call the operator asks for.
  panel::Binding library;
  panel::MainWindow window(library);
  window.show();
  return app.exec();
}
