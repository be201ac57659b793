// The Windows channel's reading of MVCTRL00_SIMULATOR and of the simulator's
// file (platform/win32/simulator_setting.cpp): what leads to a simulator,
// and what is refused with which words.
#include "simulator_setting.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using simulator::Endpoint;
using simulator::ParseSetting;
using simulator::ParseTokenFile;
using simulator::Setting;

const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(SimulatorSetting, UnsetOrEmptyMeansTheDriver) {
  EXPECT_EQ(ParseSetting(nullptr).kind, Setting::kOff);
  EXPECT_EQ(ParseSetting("").kind, Setting::kOff);
}

TEST(SimulatorSetting, TheKeywordInAnyCaseMeansTheSimulatorsOwnFolder) {
  for (const char* value : {"default", "DEFAULT", "Default"}) {
    const Setting s = ParseSetting(value);
    EXPECT_EQ(s.kind, Setting::kDefault) << value;
    EXPECT_EQ(s.folder, "") << value;
  }
  EXPECT_EQ(simulator::DefaultFolder("C:\\Users\\me\\AppData\\Local"), "C:\\Users\\me\\AppData\\Local\\kvbus");
  EXPECT_EQ(simulator::DefaultFolder("C:\\Users\\me\\AppData\\Local\\"), "C:\\Users\\me\\AppData\\Local\\kvbus");
}

TEST(SimulatorSetting, AFullLocalPathIsTheFolderWithoutTrailingSeparators) {
  const struct {
    const char* value;
    const char* folder;
  } cases[] = {
      {"C:\\kvbus", "C:\\kvbus"},
      {"C:\\kvbus\\", "C:\\kvbus"},
      {"c:/Users/me/sim//", "c:/Users/me/sim"},
      {"Z:\\tmp\\kvbus-1000", "Z:\\tmp\\kvbus-1000"},
      {"D:\\a folder with spaces\\sim", "D:\\a folder with spaces\\sim"},
      {"C:\\Users\\Jos\xc3\xa9\\sim", "C:\\Users\\Jos\xc3\xa9\\sim"},  // UTF-8, as the channel passes it
      {"C:\\", "C:\\"},
  };
  for (const auto& c : cases) {
    const Setting s = ParseSetting(c.value);
    EXPECT_EQ(s.kind, Setting::kFolder) << c.value << ": " << s.problem;
    EXPECT_EQ(s.folder, c.folder) << c.value;
  }
}

TEST(SimulatorSetting, AnythingElseIsRefusedWithWhatIsWrong) {
  const std::string tooLong = "C:\\" + std::string(250, 'x');
  const struct {
    std::string value;
    const char* says;
  } cases[] = {
      {"1", "neither \"default\" nor a folder's full path"},
      {"on", "neither \"default\" nor a folder's full path"},
      {"kvbus", "neither \"default\" nor a folder's full path"},
      {"C:kvbus", "neither \"default\" nor a folder's full path"},
      {"C:", "neither \"default\" nor a folder's full path"},
      {"\\kvbus", "neither \"default\" nor a folder's full path"},
      {"\\\\server\\share\\kvbus", "a network or device path"},
      {"//server/share", "a network or device path"},
      {"\\\\?\\C:\\kvbus", "a network or device path"},
      {"\\\\.\\kvbus1dv", "a network or device path"},
      {" default", "with a space at an end"},
      {"C:\\kvbus ", "with a space at an end"},
      {"C:\\a|b", "a character no Windows path may hold"},
      {"C:\\a\"b", "a character no Windows path may hold"},
      {"C:\\a:b", "a character no Windows path may hold"},
      {"C:\\a*", "a character no Windows path may hold"},
      {"C:\\a\tb", "a control character"},
      {"default\n", "a control character"},
      {tooLong, "too long"},
  };
  for (const auto& c : cases) {
    const Setting s = ParseSetting(c.value.c_str());
    EXPECT_EQ(s.kind, Setting::kMalformed) << c.value;
    EXPECT_NE(s.problem.find(c.says), std::string::npos) << c.value << ": " << s.problem;
  }
}

TEST(SimulatorSetting, TheFileIsNamedAfterTheBoardType) {
  EXPECT_EQ(simulator::TokenFilePath("C:\\kvbus", 1), "C:\\kvbus\\kvbus1dv.tcp");
  EXPECT_EQ(simulator::TokenFilePath("C:\\", 2), "C:\\kvbus2dv.tcp");
}

TEST(TokenFile, TheSimulatorsLineGivesPortAndToken) {
  const struct {
    std::string text;
    std::uint32_t address;
    int port;
  } cases[] = {
      {"40001 " + kToken + "\n", 0x7F000001, 40001},
      {"40001 " + kToken + "\r\n", 0x7F000001, 40001},
      {"1 " + kToken + "\n", 0x7F000001, 1},
      {"65535 " + kToken + "\n", 0x7F000001, 65535},
      {"127.0.0.1:40001 " + kToken + "\n", 0x7F000001, 40001},
      {"127.1.2.3:7 " + kToken + "\n", 0x7F010203, 7},
  };
  for (const auto& c : cases) {
    Endpoint e;
    EXPECT_EQ(ParseTokenFile(c.text, e), "") << c.text;
    EXPECT_EQ(e.address, c.address) << c.text;
    EXPECT_EQ(e.port, c.port) << c.text;
    EXPECT_EQ(std::string(e.token, sizeof e.token), kToken) << c.text;
  }
  EXPECT_EQ(simulator::AddressText(0x7F010203), "127.1.2.3");
}

TEST(TokenFile, AnAddressOffThisComputerIsRefusedAsSuch) {
  for (const char* address : {"10.0.0.5", "192.168.1.20", "0.0.0.0", "128.0.0.1", "255.255.255.255",
                              "localhost", "[::1]", "256.0.0.1", "127.0.0", "127.0.0.1.5", "127.0.0.01x"}) {
    Endpoint e;
    e.port = 99;
    const std::string problem = ParseTokenFile(std::string(address) + ":40001 " + kToken + "\n", e);
    EXPECT_NE(problem.find(std::string("names the address ") + address + ", not a loopback one"),
              std::string::npos)
        << address << ": " << problem;
    EXPECT_EQ(e.port, 99) << address;
  }
}

TEST(TokenFile, AnythingButOneWholeLineIsRefusedWithoutShowingTheToken) {
  std::string upper = kToken;
  upper[0] = 'A';
  upper[10] = 'F';
  const std::string cases[] = {
      "40001\n",
      "40001 " + kToken,                        // no line end: still being written
      "40001 " + kToken + "\n\n",
      "40001 " + kToken + "\nmore\n",
      "40001  " + kToken + "\n",
      " 40001 " + kToken + "\n",
      "40001 " + kToken.substr(1) + "\n",       // 63 characters
      "40001 " + kToken + "0\n",                // 65
      "40001 " + upper + "\n",
      "40001 " + kToken.substr(0, 63) + "g\n",
      "0 " + kToken + "\n",
      "65536 " + kToken + "\n",
      "123456 " + kToken + "\n",
      "-1 " + kToken + "\n",
      "+1 " + kToken + "\n",
      "0x10 " + kToken + "\n",
      "127.0.0.1: " + kToken + "\n",
      "127.0.0.1:0 " + kToken + "\n",
      "40001 " + kToken + "\r\r\n",
      std::string(200, '1') + "\n",
  };
  for (const auto& text : cases) {
    Endpoint e;
    e.port = 99;
    const std::string problem = ParseTokenFile(text, e);
    EXPECT_EQ(problem, "is not a simulator's file (one line: PORT TOKEN)") << text;
    EXPECT_EQ(e.port, 99) << text;
    EXPECT_EQ(problem.find(kToken.substr(0, 16)), std::string::npos) << text;
  }
  Endpoint e;
  EXPECT_EQ(ParseTokenFile("", e), "is empty");
}

}  // namespace
