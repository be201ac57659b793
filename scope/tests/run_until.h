// Waiting in a test for what the event loop brings.
#pragma once
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

namespace kvbus::scope {

// Runs the event loop until `done` or 20 s have passed (a fault, not a race:
// everything awaited has been sent by then).
template <typename Done>
void RunUntil(Done done) {
  QTimer wake;
  wake.start(20);
  QElapsedTimer since;
  since.start();
  while (!done() && since.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

}  // namespace kvbus::scope
