// The keypad as key sequences and the texts they leave.
#include "support.h"

#include <optional>

namespace panel::test {
namespace {

using Texts = QHash<QString, QString>;

struct KeyCase {
  const char* what;
  bool ready;
  // "dbl LabelN" double click, "0".."9" and "-" keys, "clear", "ok", "esc", "type TEXT" into the readout
  std::vector<std::string> keys;
  Texts fields;  // expected field texts afterwards
  bool open = false;
  std::optional<QString> readout = std::nullopt;
  QSet<QString> marked = {};
  friend void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.what; }
};

class Keypad : public PanelFixture, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(Keypad, KeySequence) {
  const KeyCase& c = GetParam();
  if (c.ready) makeReady();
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
  for (auto it = c.fields.begin(); it != c.fields.end(); ++it)
    EXPECT_EQ(view.texts[it.key()], it.value()) << c.what << ": " << it.key().toStdString();
  EXPECT_EQ(view.keypad, c.open) << c.what;
  if (c.readout) {
    EXPECT_EQ(view.readoutText, *c.readout) << c.what;
  }
  EXPECT_EQ(view.marked, c.marked) << c.what;
  EXPECT_TRUE(calls().empty()) << "the keypad calls nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Keypad,
    ::testing::Values(
        KeyCase{"digits append to the old value", true, {"dbl Label28", "5", "ok"}, {{"Label28", "1000005"}}},
        KeyCase{"clear starts afresh", true, {"dbl Label28", "clear", "5", "0", "ok"}, {{"Label28", "50"}}},
        KeyCase{"minus after clear", true, {"dbl Label28", "clear", "-", "5", "ok"}, {{"Label28", "-5"}}},
        KeyCase{"minus negates", true, {"dbl Label28", "-", "ok"}, {{"Label28", "-100000"}}},
        KeyCase{"minus twice", true, {"dbl Label27", "-", "-"}, {}, true, QStringLiteral("10000")},
        KeyCase{"not ready: operation field kept", false, {"dbl Label28", "clear", "5", "ok"}, {{"Label28", "100000"}}},
        KeyCase{"not ready: set-up field written", false, {"dbl Label139", "clear", "1", "0", "ok"}, {{"Label139", "10"}}},
        KeyCase{"not ready: station code", false, {"dbl Label137", "clear", "6", "6", "ok"}, {{"Label137", "66"}}},
        KeyCase{"ready: set-up field written", true, {"dbl Label41", "clear", "2", "ok"}, {{"Label41", "2"}}},
        KeyCase{"escape writes nothing", true, {"dbl Label28", "5", "esc"}, {{"Label28", "100000"}}},
        KeyCase{"opening shows the field", true, {"dbl Label50"}, {{"Label59", "50"}}, true, QStringLiteral("-1")},
        KeyCase{"reopening reloads", true, {"dbl Label28", "5", "esc", "dbl Label28"}, {}, true, QStringLiteral("100000")},
        KeyCase{"retarget keeps the readout", true, {"dbl Label28", "dbl Label27", "ok"},
                {{"Label27", "100000"}, {"Label28", "100000"}, {"Label59", "27"}}},
        KeyCase{"retarget keeps the entry mode", true, {"dbl Label28", "clear", "dbl Label27", "7", "ok"},
                {{"Label27", "7"}, {"Label28", "100000"}}},
        KeyCase{"display field opens nothing", true, {"dbl Label30"}, {{"Label59", "INO59"}}, false},
        KeyCase{"parameter display opens nothing", true, {"dbl Label36", "dbl Label157"}, {{"Label59", "INO59"}}, false},
        // Open cases: typed text after a clear, and the minus key on what is no number.
        KeyCase{"typed text without a zero is kept", true, {"dbl Label28", "clear", "type 12", "5"}, {}, true,
                QStringLiteral("125")},
        KeyCase{"typed text with a zero is cut there", true, {"dbl Label28", "clear", "type 102", "5"}, {}, true,
                QStringLiteral("15")},
        KeyCase{"minus on a lone minus leaves it", true, {"dbl Label28", "clear", "-", "-"}, {}, true,
                QStringLiteral("-")},
        KeyCase{"minus on a fraction", true, {"dbl Label28", "type 2.50", "-"}, {}, true, QStringLiteral("-2.5")},
        KeyCase{"minus on a long number keeps its digits", true, {"dbl Label28", "type 98765432109876543210", "-"},
                {}, true, QStringLiteral("-98765432109876543210")},
        KeyCase{"no number reaches a field unmarked", true, {"dbl Label28", "clear", "-", "ok"}, {{"Label28", "-"}},
                false, std::nullopt, {"Label28"}},
        KeyCase{"texts are written unchanged", true, {"dbl Label28", "clear", "0", "5", "ok"}, {{"Label28", "05"}}}),
    caseName<KeyCase>);

TEST_F(PanelFixture, EveryKeypadFieldOpensTheKeypadAndNoOtherDoes) {
  int opened = 0;
  for (const Row& r : mainRows()) {
    view.keypad = false;
    view.texts["Label59"] = "INO59";
    panel.fieldDoubleClicked(r.name);
    EXPECT_EQ(view.keypad, r.keypad) << r.name.toStdString();
    if (!view.keypad) continue;
    ++opened;
    const int n = r.name.mid(5).toInt();
    EXPECT_TRUE(isSetupField(n) || isOperationField(n)) << r.name.toStdString();
    EXPECT_EQ(view.readoutText, r.text) << r.name.toStdString();
  }
  EXPECT_EQ(opened, 47);
}

}  // namespace
}  // namespace panel::test
