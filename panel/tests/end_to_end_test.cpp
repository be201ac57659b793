// The panel, the real library and the simulator together: the operator's clicks
// reach a simulated board through the library found beside the program.
#include "binding.h"
#include "widgets.h"

#include <gtest/gtest.h>

#include <functional>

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

  // Types a value into a field through the ten-key pad: double click, clear,
  // the keys, OK.
  void type(const char* field, const QString& value) {
    QTest::mouseDClick(window.control(field), Qt::LeftButton);
    auto key = [&](const QString& name) {
      QTest::mouseClick(window.keypad().button(name), Qt::LeftButton);
    };
    key("Cancel");
    for (QChar c : value) key(c == '-' ? "Number10" : "Number" + QString(c));
    key("Operator4");
  }
  bool waitFor(const std::function<bool()>& done, int ms = 10000) { return QTest::qWaitFor(done, ms); }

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

// One operator session on two axes, every step confirmed by the simulator.
TEST_F(EndToEnd, OperatorSessionReachesTheSimulator) {
  type("Label111", "65");  // station 2 is a servo axis too
  ASSERT_EQ(window.text("Label111"), "65");
  click("Check7");
  click("Check8");
  click("Check1");
  ASSERT_TRUE(station(1)["connected"].toBool());
  ASSERT_TRUE(station(2)["connected"].toBool());

  click("Check2");  // servo on, every axis
  ASSERT_TRUE(station(1)["servo_on"].toBool());
  ASSERT_TRUE(station(2)["servo_on"].toBool());

  // Jog: the press starts the feed, the release holds it.
  QWidget* jog = window.control("Command6");
  QTest::mousePress(jog, Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return station(1)["position"].toInt() > 0; }));
  QTest::mouseRelease(jog, Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return station(1)["speed"].toInt() == 0; }));
  EXPECT_GT(station(1)["position"].toInt(), 0);

  click("Command10");  // homing
  ASSERT_TRUE(waitFor([&] {
    const QJsonObject st = station(1);
    return st["position"].toInt() == 0 && st["origin_set"].toBool() && st["speed"].toInt() == 0;
  }));

  type("Label28", "5000");
  click("Command9");  // monitor codes 3 and 8
  click("Command5");  // positioning
  ASSERT_TRUE(waitFor([&] { return station(1)["position"].toInt() == 5000 && station(1)["speed"].toInt() == 0; }));
  EXPECT_TRUE(waitFor([&] { return window.text("Label25") == "5000"; }));

  type("Label33", "256");  // parameter 0x100
  type("Label35", "42");
  click("Command13");
  type("Label35", "0");
  click("Command12");
  EXPECT_EQ(window.text("Label36"), "42");

  // Interpolation: the writer queues a point per tick, then the feed starts.
  type("Label150", "3");
  click("Command25");
  click("Command20");
  click("Command19");
  ASSERT_TRUE(waitFor([&] { return window.text("Label157").toInt() >= 5; }));
  click("Command21");
  EXPECT_TRUE(waitFor([&] { return station(1)["position"].toInt() > 5000; }));
  click("Command23");
  click("Command20");

  // Two deposits released together start in the same cycle.
  const int before = station(1)["motion_start_cycle"].toInt();
  type("Label43", "20000");
  type("Label47", "20000");
  click("Command2");
  click("Command18");
  click("Command3");
  ASSERT_TRUE(waitFor([&] { return station(1)["motion_start_cycle"].toInt() > before; }));
  EXPECT_EQ(station(1)["motion_start_cycle"].toInt(), station(2)["motion_start_cycle"].toInt());
  EXPECT_TRUE(waitFor([&] { return station(2)["position"].toInt() == 20000; }, 20000));

  click("Check1");
  EXPECT_FALSE(station(1)["connected"].toBool());
}

}  // namespace
}  // namespace panel
