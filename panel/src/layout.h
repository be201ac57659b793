// The two windows as data: one row per control, places and sizes in twips.
#pragma once

#include "controls.h"

#include <QList>
#include <QString>

namespace panel {

inline constexpr int kTwipsPerPixel = 15;
constexpr int toPixels(int twips) { return (twips + kTwipsPerPixel / 2) / kTwipsPerPixel; }

enum class Kind {
  Caption,       // plain 12 pt text on the window background
  ValueField,    // black box, right-aligned coloured text; the keypad edits it
  DisplayField,  // looks like a value field, written only by the panel
  Hidden,        // never shown; holds panel state as text
  Button,
  Toggle,        // two-state push button
  JogButton,     // acts on press and on release
  Indicator,     // filled rectangle, black at start
  Box,           // rectangle outline
  Line,          // left, top to right, bottom: the two end points
  Entry,         // the keypad's editable readout
};

enum class Colour { None, Green, Cyan, Orange, Yellow };

struct Row {
  Row(QString name_, Kind kind_, int left_, int top_, int width_, int height_, QString text_ = {},
      Colour colour_ = Colour::None, bool keypad_ = false)
      : name(std::move(name_)), kind(kind_), left(left_), top(top_), width(width_), height(height_),
        text(std::move(text_)), colour(colour_), keypad(keypad_) {}

  QString name;
  Kind kind;
  int left;
  int top;
  int width;   // for a line: x of the second end point
  int height;  // for a line: y of the second end point
  QString text;  // caption or initial text
  Colour colour;
  bool keypad;  // a double click opens the keypad on it
};

struct WindowFrame {
  QString caption;
  int width;  // client area, twips
  int height;
};

WindowFrame mainWindowFrame();
WindowFrame keypadWindowFrame();

// Every control of the main window, decorations first so that they stay below.
const QList<Row>& mainRows();
// The keypad window's controls; the number keys are "Number0" to "Number10".
const QList<Row>& keypadRows();

const Row* findRow(const QList<Row>& rows, const QString& name);

// Station s (1 to 15): its toggle, indicator bar and code field (Label170,
// then Label111, Label113, ... Label137).
QString stationToggle(int s);
QString stationBar(int s);
QString stationCodeField(int s);

// The number N of a field "LabelN", or 0: the keypad keeps its target as that number.
int fieldNumber(const QString& name);

// Field numbers the keypad writes in any state, and those it writes only when ready.
bool isSetupField(int number);
bool isOperationField(int number);

}  // namespace panel
