#include "binding.h"
#include "widgets.h"

#include <QApplication>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Nothing is loaded here: the library comes in with the first call the operator asks for.
  panel::Binding library;
  panel::MainWindow window(library);
  window.show();
  return app.exec();
}
