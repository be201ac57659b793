#include <QCoreApplication>
#include <gtest/gtest.h>

// The logic needs no display and no widgets: a core application is enough.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
