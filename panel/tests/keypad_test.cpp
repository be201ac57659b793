// The keypad as key sequences and the texts they leave.
#include "support.h"

#include <optional>

namespace panel::test {
namespace {

using Texts = QHash<QString, QString>;

// Builds the key text that KeySequence takes apart again: the prefix is four characters long,
// space included, and the rest is the field name.
std::string dbl(const QString& field) { return "dbl " + field.toStdString(); }

struct KeyCase {
  const char* what;
  bool ready;
  // dbl(field) double click, "0".."9" and "-" keys, "clear", "ok", "esc", "type TEXT" into the readout
  std::vector<std::string> keys;
  Texts fields;  // expected field texts afterwards
  // Expected state of the keypad after the last key, so a sequence that stops before "ok" or "esc"
  // sets it to true.
  bool open = false;
  // With nullopt the readout is not compared at all, which differs from expecting an empty text.
  std::optional<QString> readout = std::nullopt;
  // Compared in every case, so a case that leaves it empty also asserts that no field ends up
  // marked.
  QSet<QString> marked = {};
  // GoogleTest finds this friend by argument lookup and prints the case by its description instead
  // of as raw bytes.
  friend void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.what; }
};

class Keypad : public PanelFixture, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(Keypad, KeySequence) {
  const KeyCase& c = GetParam();
  if (c.ready) makeReady();
  // The named keys must be tested before the digit fallback. QString::toInt() gives 0 for text
  // that is no number, so a misspelt key in a case acts as the 0 key and does not stop the test.
  // The minus key has no digit of its own and goes in as number 10.
  for (const std::string& k : c.keys) {
    const QString key = QString::fromStdString(k);
    if (key.startsWith("dbl ")) panel.fieldDoubleClicked(key.mid(4));
    else if (key.startsWith("type ")) view.readoutText = key.mid(5);
    else if (key == "clear") panel.clearKey();
    else if (key == "ok") panel.okKey();
    else if (key == "esc") panel.cancelKey();
    else if (key == "-") panel.numberKey(10);
    else panel.numberKey(key.toInt());
  }
  // Only the listed fields are compared. A field the view does not hold reads as an empty text
  // here, so it fails against a non-empty expectation and is not skipped.
  for (auto it = c.fields.begin(); it != c.fields.end(); ++it)
    EXPECT_EQ(view.texts[it.key()], it.value()) << c.what << ": " << it.key().toStdString();
  EXPECT_EQ(view.keypad, c.open) << c.what;
  if (c.readout) {
    EXPECT_EQ(view.readoutText, *c.readout) << c.what;
  }
  EXPECT_EQ(view.marked, c.marked) << c.what;
  // Holds for the ready cases too, which therefore rely on makeReady() leaving an empty call log.
  EXPECT_TRUE(calls().empty()) << "the keypad calls nothing";
}

// Without "clear" a digit is appended to the loaded text: 100000 and 5 give 1000005. After "clear"
// entry starts afresh, and text typed into the readout is then cut at its first zero before the
// digit is added: 102 becomes 1, then 15, while 12 becomes 125. A second double click changes only
// the field that "ok" writes to, so the 100000 loaded from the first field lands in the second.
INSTANTIATE_TEST_SUITE_P(
    Cases, Keypad,
    ::testing::Values(
        KeyCase{"digits append to the old value", true, {dbl(ctl::kTarget), "5", "ok"}, {{ctl::kTarget, "1000005"}}},
        KeyCase{"clear starts afresh", true, {dbl(ctl::kTarget), "clear", "5", "0", "ok"}, {{ctl::kTarget, "50"}}},
        KeyCase{"minus after clear", true, {dbl(ctl::kTarget), "clear", "-", "5", "ok"}, {{ctl::kTarget, "-5"}}},
        KeyCase{"minus negates", true, {dbl(ctl::kTarget), "-", "ok"}, {{ctl::kTarget, "-100000"}}},
        KeyCase{"minus twice", true, {dbl(ctl::kRapidSpeed), "-", "-"}, {}, true, QStringLiteral("10000")},
        KeyCase{"not ready: operation field kept", false, {dbl(ctl::kTarget), "clear", "5", "ok"}, {{ctl::kTarget, "100000"}}},
        KeyCase{"not ready: set-up field written", false, {dbl(ctl::kCommCycle), "clear", "1", "0", "ok"}, {{ctl::kCommCycle, "10"}}},
        KeyCase{"not ready: station code", false, {dbl(stationCodeField(15)), "clear", "6", "6", "ok"}, {{stationCodeField(15), "66"}}},
        KeyCase{"ready: set-up field written", true, {dbl(ctl::kBoardType), "clear", "2", "ok"}, {{ctl::kBoardType, "2"}}},
        KeyCase{"escape writes nothing", true, {dbl(ctl::kTarget), "5", "esc"}, {{ctl::kTarget, "100000"}}},
        KeyCase{"opening shows the field", true, {dbl(ctl::kCommandAxis)}, {{ctl::kKeypadTarget, "50"}}, true, QStringLiteral("-1")},
        KeyCase{"reopening reloads", true, {dbl(ctl::kTarget), "5", "esc", dbl(ctl::kTarget)}, {}, true, QStringLiteral("100000")},
        KeyCase{"retarget keeps the readout", true, {dbl(ctl::kTarget), dbl(ctl::kRapidSpeed), "ok"},
                {{ctl::kRapidSpeed, "100000"}, {ctl::kTarget, "100000"}, {ctl::kKeypadTarget, "27"}}},
        KeyCase{"retarget keeps the entry mode", true, {dbl(ctl::kTarget), "clear", dbl(ctl::kRapidSpeed), "7", "ok"},
                {{ctl::kRapidSpeed, "7"}, {ctl::kTarget, "100000"}}},
        KeyCase{"display field opens nothing", true, {dbl(ctl::kAlarmCode)}, {{ctl::kKeypadTarget, "INO59"}}, false},
        KeyCase{"parameter display opens nothing", true, {dbl(ctl::kParameterShown), dbl(ctl::kStoredPoints)}, {{ctl::kKeypadTarget, "INO59"}}, false},
        // Open cases: typed text after a clear, and the minus key on what is no number.
        KeyCase{"typed text without a zero is kept", true, {dbl(ctl::kTarget), "clear", "type 12", "5"}, {}, true,
                QStringLiteral("125")},
        KeyCase{"typed text with a zero is cut there", true, {dbl(ctl::kTarget), "clear", "type 102", "5"}, {}, true,
                QStringLiteral("15")},
        KeyCase{"minus on a lone minus leaves it", true, {dbl(ctl::kTarget), "clear", "-", "-"}, {}, true,
                QStringLiteral("-")},
        KeyCase{"minus on a fraction", true, {dbl(ctl::kTarget), "type 2.50", "-"}, {}, true, QStringLiteral("-2.5")},
        KeyCase{"minus on a long number keeps its digits", true, {dbl(ctl::kTarget), "type 98765432109876543210", "-"},
                {}, true, QStringLiteral("-98765432109876543210")},
        KeyCase{"no number reaches a field unmarked", true, {dbl(ctl::kTarget), "clear", "-", "ok"}, {{ctl::kTarget, "-"}},
                false, std::nullopt, {ctl::kTarget}},
        KeyCase{"texts are written unchanged", true, {dbl(ctl::kTarget), "clear", "0", "5", "ok"}, {{ctl::kTarget, "05"}}}),
    caseName<KeyCase>);

// Checks both directions for each row of the main table: a field marked as a keypad field opens
// the keypad, and one that is not marked leaves it closed.
TEST_F(PanelFixture, EveryKeypadFieldOpensTheKeypadAndNoOtherDoes) {
  int opened = 0;
  for (const Row& r : mainRows()) {
    // Closed again for each row, otherwise the first field that opens it would make the later rows
    // look open as well.
    view.keypad = false;
    view.texts[ctl::kKeypadTarget] = "INO59";
    panel.fieldDoubleClicked(r.name);
    EXPECT_EQ(view.keypad, r.keypad) << r.name.toStdString();
    if (!view.keypad) continue;
    ++opened;
    // The number starts at the sixth character of the field name. A name without digits there
    // would give 0.
    const int n = r.name.mid(5).toInt();
    EXPECT_TRUE(isSetupField(n) || isOperationField(n)) << r.name.toStdString();
    EXPECT_EQ(view.readoutText, r.text) << r.name.toStdString();
  }
  // The loop compares the panel with the table only, so a field lost from both would go unnoticed
  // without this fixed count.
  EXPECT_EQ(opened, 47);
}

}  // namespace
}  // namespace panel::test
