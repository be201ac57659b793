// The main of the test programs that show windows: offscreen unless told
// otherwise (also for listing the tests), and drawing with the fonts the
// program names and nothing else. fontconfig gets a configuration without
// the machine's fonts, aliases and rendering settings (fonts.conf), and the
// named files (KVBUS_TEST_FONTS, from packages scripts/setup installs) are
// loaded here, so that a picture does not change with what else is installed.
#include <QApplication>
#include <QFontDatabase>
#include <cstdio>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("FONTCONFIG_FILE", KVBUS_TEST_FONTCONFIG);
  // Nor does a desktop's theme or style draw the controls its own way.
  qunsetenv("QT_QPA_PLATFORMTHEME");
  qunsetenv("QT_STYLE_OVERRIDE");
  QApplication app(argc, argv);
  QString family;  // of the first file: the application's font
  for (const QString& file : QString(KVBUS_TEST_FONTS).split(':', Qt::SkipEmptyParts)) {
    const int id = QFontDatabase::addApplicationFont(file);
    if (id < 0) {
      std::fprintf(stderr, "cannot load the tests' font %s: scripts/setup installs it\n", qPrintable(file));
      return 1;
    }
    if (family.isEmpty()) family = QFontDatabase::applicationFontFamilies(id).value(0);
  }
  QFont font = QApplication::font();
  font.setFamilies({family});
  QApplication::setFont(font);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
