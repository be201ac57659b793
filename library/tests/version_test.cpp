// The version number: parsing the version string and finding it in a file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "mvctrl00_version.h"
#include "test_driver.h"

using namespace kvbus::wire;  // NOLINT(google-build-using-namespace)

std::int32_t VersionOfFile(const char* path);

namespace {

TEST(Version, ParsesTheThirdAndFourthFields) {
  struct Case {
    const char* text;
    std::int32_t expected;
  } cases[] = {
      {"6, 2, 0, 210", 210},
      {"1,2,3,4", (3 << 16) | 4},
      {"  6,   2,   1,    65535", (1 << 16) | 65535},
      {"6, 2, 0, 65536", 0},  // only the low 16 bits of the fourth field
      {"6, 2, 7", 7 << 16},   // a missing field counts as 0
      {"6, 2", 0},
      {"", 0},
      {"6, 2, 0, 210, 99", 210},  // at most four fields
      {"6, 2, , 210", 210},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseFileVersion(c.text), c.expected) << '"' << c.text << '"';
}

TEST(Version, ReadFromTheFileThatCarriesIt) {
  EXPECT_EQ(VersionOfFile("/proc/self/exe"), 210);
  EXPECT_EQ(VerGet(), 210) << "the library's own file (here the test program)";

  char path[] = "/tmp/mvctrl00_versionXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const char text[] = "FileVersion=6, 2, 0, 210";  // the string alone is not a record
  ASSERT_EQ(write(fd, text, sizeof text), static_cast<ssize_t>(sizeof text));
  close(fd);
  EXPECT_EQ(VersionOfFile(path), 0);
  std::remove(path);
  EXPECT_EQ(VersionOfFile(path), 0) << "missing file";
  EXPECT_EQ(VersionOfFile("/bin/true"), 0) << "an ELF file without the section";
}

TEST(Version, TheGeneratedHeaderAndTheRecordAgree) {
  // VerGet must report what the headers say, and the release string is the project's.
  EXPECT_EQ(ParseFileVersion(MVCTRL00_FILE_VERSION), MVCTRL00_VERSION_NUMBER);
  EXPECT_EQ(VersionOfFile("/proc/self/exe"), MVCTRL00_VERSION_NUMBER);
  const std::string dotted = std::to_string(MVCTRL00_VERSION_MAJOR) + "." +
                             std::to_string(MVCTRL00_VERSION_MINOR) + "." +
                             std::to_string(MVCTRL00_VERSION_PATCH) + "." +
                             std::to_string(MVCTRL00_VERSION_BUILD);
  EXPECT_EQ(dotted, MVCTRL00_VERSION_STRING);
}

}  // namespace
