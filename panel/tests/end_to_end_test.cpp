// The panel, the real library and the simulator together: the operator's clicks
// reach a simulated board through the library found beside the program.
#include "binding.h"
#include "widgets.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace panel {
namespace {

class EndToEnd : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    device = dir.filePath("dev");
    sim.start(KVBUS_SIM_PATH, {"--device-dir", device, "--state-dir", dir.filePath("state")});
    ASSERT_TRUE(sim.waitForStarted(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(device + "/kvbus1dv"); }, 5000));
    // Read by the library's channel at its first open.
    qputenv("KVBUS_DEVICE_DIR", device.toLocal8Bit());
    window.show();
  }
  void TearDown() override {
    sim.terminate();
    sim.waitForFinished(5000);
  }

  QJsonObject station(int s) {
    QProcess ctl;
    ctl.start(KVBUS_SIM_PATH, {"ctl", "--device-dir", device, "status"});
    if (!ctl.waitForFinished(5000)) return {};
    const QJsonArray stations = QJsonDocument::fromJson(ctl.readAllStandardOutput()).object()["stations"].toArray();
    for (const auto& st : stations)
      if (st.toObject()["station"].toInt() == s) return st.toObject();
    return {};
  }
  void click(const char* name) {
    QTest::mouseClick(dynamic_cast<QPushButton*>(window.control(name)), Qt::LeftButton);
  }

  QTemporaryDir dir;
  QString device;
  QProcess sim;
  Binding binding;  // "libmvctrl00.so", found beside this program
  MainWindow window{binding};
};

TEST_F(EndToEnd, ReadySwitchConnectsStationOneAndPositioningShowsInTheMonitor) {
  click("Check7");
  click("Check1");
  ASSERT_TRUE(binding.loaded()) << window.statusLine()->text().toStdString();
  EXPECT_TRUE(station(1)["connected"].toBool());
  EXPECT_FALSE(station(2)["connected"].toBool()) << "only the selected station is opened";
  EXPECT_TRUE(window.statusLine()->isHidden());

  click("Check2");   // servo on, every axis
  click("Command9"); // monitor codes 3 and 8 for station 1
  click("Command5"); // positioning to 100000
  EXPECT_TRUE(station(1)["servo_on"].toBool());
  EXPECT_TRUE(QTest::qWaitFor([&] { return window.text("Label25").toInt() > 0; }, 3000))
      << "position stays " << window.text("Label25").toStdString();
  EXPECT_TRUE(QTest::qWaitFor([&] { return window.text("Label29") == "10000"; }, 3000))
      << "feedback speed " << window.text("Label29").toStdString();

  click("Check1");  // release: station 1 is selected, so the board is closed
  EXPECT_FALSE(window.monitorTimer().isActive());
  EXPECT_FALSE(station(1)["connected"].toBool());
}

}  // namespace
}  // namespace panel
