// Wall time of monitor ticks in the ready state, offscreen.
//   panel_tick_timing [LIBRARY [TICKS]]
// LIBRARY defaults to the recording stand-in; for the real library start
// kvbus-sim first and set KVBUS_DEVICE_DIR.
#include "binding.h"
#include "layout.h"
#include "widgets.h"

#include <QApplication>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const std::string file = argc > 1 ? argv[1] : STANDIN_PATH;
  const int ticks = argc > 2 ? std::atoi(argv[2]) : 2000;

  panel::Binding binding(file);
  panel::MainWindow window(binding);
  window.show();
  for (const QString& name : {panel::stationToggle(1), QString(panel::ctl::kReadySwitch)})
    QTest::mouseClick(dynamic_cast<QPushButton*>(window.control(name)), Qt::LeftButton);
  window.setTimerRunning(false);  // ticks are driven by hand below

  using Clock = std::chrono::steady_clock;
  std::vector<double> handler, withPaint;
  for (int i = 0; i < ticks; ++i) {
    const auto t0 = Clock::now();
    window.panel().tick();
    const auto t1 = Clock::now();
    QApplication::processEvents();  // the repaint of the fields it wrote
    const auto t2 = Clock::now();
    handler.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    withPaint.push_back(std::chrono::duration<double, std::micro>(t2 - t0).count());
  }
  auto report = [](const char* what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::printf("%-22s median %8.1f us  p95 %8.1f us  max %8.1f us\n", what, v[v.size() / 2],
                v[v.size() * 95 / 100], v.back());
  };
  std::printf("%s, %d ticks\n", file.c_str(), ticks);
  report("tick handler", handler);
  report("tick + repaint", withPaint);
  return 0;
}
