// The program from the command line: help, version, and no display to open on.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

namespace {

// One run of the program with the result it must give. Both patterns have to cover their whole
// stream, so an empty pattern demands that nothing was written there.
struct RunCase {
  const char* what;
  QStringList args;
  bool display;  // false: no display of any kind in the environment
  int exitCode;
  const char* stdoutPattern;  // the whole of standard output
  const char* stderrPattern;  // the whole of standard error
  friend void PrintTo(const RunCase& c, std::ostream* os) { *os << c.what; }
};

class Command : public ::testing::TestWithParam<RunCase> {};

TEST_P(Command, ExitsWithItsStatusAndSaysWhatItShould) {
  const RunCase& c = GetParam();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Removed first, so that the session running the tests cannot lend a display to a case that must
  // have none.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
  if (c.display) env.insert("QT_QPA_PLATFORM", "offscreen");
  QProcess program;
  program.setProcessEnvironment(env);
  program.start(PANELX01_PATH, c.args);
  // False after 30 s or when the program could not be started; the checks below need a finished
  // process.
  ASSERT_TRUE(program.waitForFinished(30000));
  // After a crash the exit code means nothing, so the kind of exit is checked too.
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << "it must exit, not abort";
  EXPECT_EQ(program.exitCode(), c.exitCode);
  const QString out = QString::fromUtf8(program.readAllStandardOutput());
  const QString err = QString::fromUtf8(program.readAllStandardError());
  EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(c.stdoutPattern)).match(out).hasMatch())
      << out.toStdString();
  EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(c.stderrPattern)).match(err).hasMatch())
      << err.toStdString();
}

// A plain dot does not match a newline, hence the alternation that spans lines. The option --help
// must come before --version, and the text must end in a newline.
const char* const kHelp = "Usage: panelx01 (?:.|\\n)*--help(?:.|\\n)*--version(?:.|\\n)*\\n";
// The release's version, as the build gives it to the program.
const std::string kVersion =
    "panelx01 " + QRegularExpression::escape(PANELX01_VERSION).toStdString() + "\\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, Command,
    ::testing::Values(RunCase{"help", {"--help"}, false, 0, kHelp, ""},
                      RunCase{"short help", {"-h"}, false, 0, kHelp, ""},
                      RunCase{"version", {"--version"}, false, 0, kVersion.c_str(), ""},
                      RunCase{"short version", {"-v"}, false, 0, kVersion.c_str(), ""},
                      RunCase{"no display", {}, false, 1, "", "panelx01: no display[^\\n]*\\n"}),
    [](const ::testing::TestParamInfo<RunCase>& info) {
      // Test names may hold only letters, digits and underscores: "short help" becomes short_help.
      // No index is added, so descriptions must stay distinct after this replacement.
      std::string name;
      for (char ch : std::string(info.param.what)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

}  // namespace
