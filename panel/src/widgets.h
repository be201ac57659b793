// The two windows: widgets built from the layout rows, and the thin view that
// lets Panel read and write them.
#pragma once

#include "binding.h"
#include "layout.h"
#include "panel.h"

#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

namespace panel {

// Maps the window font's family to an installed Japanese font where it is missing.
void installFontSubstitutes();
QFont windowFont(double points);

// A value or display field; double clicks go to the handler.
class FieldLabel : public QLabel {
 public:
  FieldLabel(const Row& row, QWidget* parent);
  std::function<void()> onDoubleClick;
  void setMarked(bool marked);

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  QString colour_;
};

// Press and hold: the press starts, the release of the same button ends, even
// outside it. Losing the mouse any other way ends it too.
class JogButton : public QPushButton {
 public:
  using QPushButton::QPushButton;
  std::function<void()> onStart;
  std::function<void()> onStop;
  bool active() const { return active_; }
  void stop();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  bool active_ = false;
};

class KeypadWindow : public QWidget {
 public:
  explicit KeypadWindow(Panel& panel);
  QLineEdit* readout() const { return readout_; }
  QPushButton* button(const QString& name) const { return buttons_.value(name); }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QLineEdit* readout_ = nullptr;
  QHash<QString, QPushButton*> buttons_;
};

class MainWindow : public QWidget, public PanelView {
 public:
  explicit MainWindow(Binding& library);
  ~MainWindow() override;

  Panel& panel() { return *panel_; }
  KeypadWindow& keypad() { return *keypad_; }
  QWidget* control(const QString& name) const { return controls_.value(name); }
  QLabel* statusLine() const { return status_; }
  const QTimer& monitorTimer() const { return timer_; }

  // PanelView
  QString text(const QString& field) const override;
  void setText(const QString& field, const QString& text) override;
  bool isPressed(const QString& toggle) const override;
  void setCaption(const QString& control, const QString& caption) override;
  void setFill(const QString& indicator, const QColor& colour) override;
  void setTimerRunning(bool on) override;
  void setMarked(const QString& field, bool marked) override;
  void setStatus(const QString& text) override;
  bool keypadOpen() const override;
  void openKeypad() override;
  void closeKeypad() override;
  QString readout() const override;
  void setReadout(const QString& text) override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QWidget* build(const Row& row);

  std::unique_ptr<Panel> panel_;
  std::unique_ptr<KeypadWindow> keypad_;
  QHash<QString, QWidget*> controls_;
  QTimer timer_;
  QLabel* status_ = nullptr;
};

}  // namespace panel
