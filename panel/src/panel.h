// What the panel does, apart from how it looks: handlers of both windows, the
// ready switch and the monitor tick. All values live in the texts of the
// fields, reached through PanelView, so tests can drive it without widgets.
#pragma once

#include "binding.h"
#include "status_report.h"

#include <QColor>
#include <QSet>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <utility>

namespace panel {

class PanelView {
 public:
  virtual ~PanelView() = default;

  // Texts of fields and hidden fields, by control name ("Label28").
  virtual QString text(const QString& field) const = 0;
  virtual void setText(const QString& field, const QString& text) = 0;
  virtual bool isPressed(const QString& toggle) const = 0;
  virtual void setCaption(const QString& control, const QString& caption) = 0;
  virtual void setFill(const QString& indicator, const QColor& colour) = 0;
  virtual void setTimerRunning(bool on) = 0;
  // A field whose text could not become an argument is marked until it can.
  virtual void setMarked(const QString& field, bool marked) = 0;
  // The status line for the operator, one problem a line; empty hides it.
  virtual void setStatus(const QString& text) = 0;

  virtual bool keypadOpen() const = 0;
  virtual void openKeypad() = 0;  // shows it, or brings it to the front
  virtual void closeKeypad() = 0;
  virtual QString readout() const = 0;
  virtual void setReadout(const QString& text) = 0;
};

class Panel {
 public:
  static constexpr int kStations = 15;
  // A parameter read that keeps failing its exchange is given up after this many calls.
  static constexpr int kParameterReadAttempts = 3;

  Panel(PanelView& view, Binding& library);
  ~Panel();
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;

  // Main window events. toggled() comes after the toggle has changed state.
  void toggled(const QString& toggle);
  void clicked(const QString& button);
  void jogPressed(const QString& button);
  // Also called when the window loses the mouse while a jog runs.
  void jogReleased();
  void fieldDoubleClicked(const QString& field);
  void tick();
  // A click on the status line: everything on it is dismissed.
  void statusClicked();
  // Milliseconds of a monotonic clock; tests set their own.
  void setClock(std::function<int64_t()> clock) { status_.setClock(std::move(clock)); }

  // Keypad events.
  void numberKey(int index);  // 0..9 digits, 10 the minus key
  void clearKey();
  void cancelKey();
  void okKey();

  bool ready() const;
  bool writerOn() const { return writerOn_; }
  int32_t writerPosition() const { return writerPosition_; }
  const std::array<int32_t, kStations>& axisBits() const { return axisBits_; }
  bool jogging() const { return jogStation_.has_value(); }

 private:
  // An argument: the text of a field (negated on request) or a constant.
  struct Arg {
    Arg(const char* f) : field(QString::fromLatin1(f)) {}
    Arg(QString f, bool neg = false) : field(std::move(f)), negate(neg) {}
    Arg(int32_t value) : constant(value) {}
    QString field;
    bool negate = false;
    std::optional<int32_t> constant;
  };

  std::optional<int32_t> read(const Arg& arg);
  // Calls fn only when every argument could be read; invalid fields are marked.
  // The call's status, or nothing when it was not made.
  template <typename... P>
  std::optional<int32_t> send(int32_t (Binding::*fn)(P...), std::initializer_list<Arg> args);

  // Buttons and toggles alike: the handler table, then the station strip.
  void handle(const QString& control);
  void readySwitch();
  void axisToggle(const QString& toggle, const QString& bar, int32_t (Binding::*on)(int32_t),
                  int32_t (Binding::*off)(int32_t));
  void emergencyToggle();
  void stationToggle(int station);
  void readParameter();
  void startWriter();
  void clearWriter();
  void setMonitorCodes();
  void monitor(const char* station, const char* code, const char* field);
  void readMonitors();
  void writeField(const QString& field, const QString& text);
  void mark(const QString& field, bool bad, const QString& text = {});
  // A failure of the board's device: the library's reason (MvReasonText) in
  // place of the status's general meaning, where it gives one.
  void explainDevice(const char* function, int32_t status);

  PanelView& view_;
  Binding& lib_;

  bool writerOn_ = false;
  int32_t writerPosition_ = 0;
  std::array<int32_t, kStations> positions_{};
  std::array<int32_t, kStations> axisBits_{};
  std::optional<int32_t> jogStation_;
  QString entryMode_ = QStringLiteral("NUMS");
  // The two monitor codes the library holds for each station (BdOpen sets 1
  // and 8, McodePut others), mirrored only to tell the operator why a monitor
  // read is refused; element 0 unused.
  std::array<std::array<int32_t, 2>, kStations + 1> monitorCodes_{};

  QSet<QString> marked_;
  StatusReport status_;
};

}  // namespace panel
