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
  void click(const QString& name) {
    QTest::mouseClick(dynamic_cast<QPushButton*>(window.control(name)), Qt::LeftButton);
  }

  // Types a value into a field through the ten-key pad: double click, clear,
  // the keys, OK.
  void type(const QString& field, const QString& value) {
    QTest::mouseDClick(window.control(field), Qt::LeftButton);
    auto key = [&](const QString& name) {
      QTest::mouseClick(window.keypad().button(name), Qt::LeftButton);
    };
    key(ctl::kClearKey);
    for (QChar c : value) key(QLatin1String(ctl::kNumberKey) + (c == '-' ? QStringLiteral("10") : QString(c)));
    key(ctl::kOkKey);
  }
  bool waitFor(const std::function<bool()>& done, int ms = 10000) { return QTest::qWaitFor(done, ms); }

  QTemporaryDir dir;
  QString device;
  QProcess sim;
  Binding binding;  // "libmvctrl00.so", found beside this program
  MainWindow window{binding};
};

TEST_F(EndToEnd, ReadySwitchConnectsStationOneAndPositioningShowsInTheMonitor) {
  click(stationToggle(1));
  click(ctl::kReadySwitch);
  ASSERT_TRUE(binding.loaded()) << window.statusLine()->text().toStdString();
  EXPECT_TRUE(station(1)["connected"].toBool());
  EXPECT_FALSE(station(2)["connected"].toBool()) << "only the selected station is opened";
  EXPECT_TRUE(window.statusLine()->isHidden());

  click(ctl::kServoToggle);   // servo on, every axis
  click(ctl::kMonitorCodesSet); // monitor codes 3 and 8 for station 1
  click(ctl::kPositioningStart); // positioning to 100000
  EXPECT_TRUE(station(1)["servo_on"].toBool());
  EXPECT_TRUE(QTest::qWaitFor([&] { return window.text(ctl::kPosition1).toInt() > 0; }, 3000))
      << "position stays " << window.text(ctl::kPosition1).toStdString();
  EXPECT_TRUE(QTest::qWaitFor([&] { return window.text(ctl::kSpeed1) == "10000"; }, 3000))
      << "feedback speed " << window.text(ctl::kSpeed1).toStdString();

  click(ctl::kReadySwitch);  // release: station 1 is selected, so the board is closed
  EXPECT_FALSE(window.monitorTimer().isActive());
  EXPECT_FALSE(station(1)["connected"].toBool());
}

// One operator session on two axes, every step confirmed by the simulator.
TEST_F(EndToEnd, OperatorSessionReachesTheSimulator) {
  type(stationCodeField(2), "65");  // station 2 is a servo axis too
  ASSERT_EQ(window.text(stationCodeField(2)), "65");
  click(stationToggle(1));
  click(stationToggle(2));
  click(ctl::kReadySwitch);
  ASSERT_TRUE(station(1)["connected"].toBool());
  ASSERT_TRUE(station(2)["connected"].toBool());

  click(ctl::kServoToggle);  // servo on, every axis
  ASSERT_TRUE(station(1)["servo_on"].toBool());
  ASSERT_TRUE(station(2)["servo_on"].toBool());

  // Jog: the press starts the feed, the release holds it.
  QWidget* jog = window.control(ctl::kJogPlus);
  QTest::mousePress(jog, Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return station(1)["position"].toInt() > 0; }));
  QTest::mouseRelease(jog, Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return station(1)["speed"].toInt() == 0; }));
  EXPECT_GT(station(1)["position"].toInt(), 0);

  click(ctl::kHomingStart);  // homing
  ASSERT_TRUE(waitFor([&] {
    const QJsonObject st = station(1);
    return st["position"].toInt() == 0 && st["origin_set"].toBool() && st["speed"].toInt() == 0;
  }));

  type(ctl::kTarget, "5000");
  click(ctl::kMonitorCodesSet);  // monitor codes 3 and 8
  click(ctl::kPositioningStart);  // positioning
  ASSERT_TRUE(waitFor([&] { return station(1)["position"].toInt() == 5000 && station(1)["speed"].toInt() == 0; }));
  EXPECT_TRUE(waitFor([&] { return window.text(ctl::kPosition1) == "5000"; }));

  type(ctl::kParameterNumber, "256");  // parameter 0x100
  type(ctl::kParameterLow, "42");
  click(ctl::kParameterWrite);
  type(ctl::kParameterLow, "0");
  click(ctl::kParameterRead);
  EXPECT_EQ(window.text(ctl::kParameterShown), "42");

  // Interpolation: the writer queues a point per tick, then the feed starts.
  type(ctl::kAxisBits, "3");
  click(ctl::kMaxPointsSet);
  click(ctl::kPointsClear);
  click(ctl::kWriterStart);
  ASSERT_TRUE(waitFor([&] { return window.text(ctl::kStoredPoints).toInt() >= 5; }));
  click(ctl::kInterpolationStart1);
  EXPECT_TRUE(waitFor([&] { return station(1)["position"].toInt() > 5000; }));
  click(ctl::kInterpolationStop);
  click(ctl::kPointsClear);

  // Two deposits released together start in the same cycle.
  const int before = station(1)["motion_start_cycle"].toInt();
  type(ctl::kTarget1, "20000");
  type(ctl::kTarget2, "20000");
  click(ctl::kDeposit1Set);
  click(ctl::kDeposit2Set);
  click(ctl::kSynchronizedStart);
  ASSERT_TRUE(waitFor([&] { return station(1)["motion_start_cycle"].toInt() > before; }));
  EXPECT_EQ(station(1)["motion_start_cycle"].toInt(), station(2)["motion_start_cycle"].toInt());
  EXPECT_TRUE(waitFor([&] { return station(2)["position"].toInt() == 20000; }, 20000));

  click(ctl::kReadySwitch);
  EXPECT_FALSE(station(1)["connected"].toBool());
}

}  // namespace
}  // namespace panel
