// Test helpers: the stand-in library's log and script, and a view made of maps.
#pragma once

#include "binding.h"
#include "layout.h"
#include "panel.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QHash>
#include <QSet>
#include <QString>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

namespace panel::test {

inline const std::string kStandin = STANDIN_PATH;
inline const std::string kStandinWithoutSvOn = STANDIN_PARTIAL_PATH;

// The stand-in as loaded by the binding under test: dlopen of the same path
// gives the same copy, so its log is the one the panel's calls wrote.
class Standin {
 public:
  explicit Standin(const std::string& path = kStandin) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (!handle_) throw std::runtime_error(dlerror());
    reset_ = reinterpret_cast<void (*)()>(dlsym(handle_, "StandinReset"));
    log_ = reinterpret_cast<const char* (*)()>(dlsym(handle_, "StandinLog"));
    script_ = reinterpret_cast<void (*)(const char*, int32_t, int32_t, int32_t, int32_t)>(
        dlsym(handle_, "StandinScript"));
    reason_ = reinterpret_cast<void (*)(const char*)>(dlsym(handle_, "StandinReason"));
    reset_();
  }
  ~Standin() { dlclose(handle_); }
  Standin(const Standin&) = delete;
  Standin& operator=(const Standin&) = delete;

  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::istringstream in(log_());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  void clear() { reset_(); }
  // times > 0: the next calls; times == 0: every later call.
  void script(const char* name, int32_t status, int32_t out1 = 0, int32_t out2 = 0, int32_t times = 1) {
    script_(name, status, out1, out2, times);
  }
  // What MvReasonText gives from now on.
  void reason(const char* text) { reason_(text); }

  static bool isLoaded(const std::string& path) {
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
  }

 private:
  void* handle_;
  void (*reset_)();
  const char* (*log_)();
  void (*script_)(const char*, int32_t, int32_t, int32_t, int32_t);
  void (*reason_)(const char*);
};

// The window's state as plain maps, starting from the layout's initial texts.
class MapView : public PanelView {
 public:
  MapView() {
    for (const Row& r : mainRows()) {
      if (r.kind == Kind::ValueField || r.kind == Kind::DisplayField || r.kind == Kind::Hidden)
        texts[r.name] = r.text;
      if (r.kind == Kind::Toggle || r.kind == Kind::Button || r.kind == Kind::JogButton)
        captions[r.name] = r.text;
    }
  }

  QString text(const QString& f) const override { return texts.value(f); }
  void setText(const QString& f, const QString& t) override { texts[f] = t; }
  bool isPressed(const QString& t) const override { return pressed.contains(t); }
  void setCaption(const QString& c, const QString& t) override { captions[c] = t; }
  void setFill(const QString& i, const QColor& c) override { fills[i] = c; }
  void setTimerRunning(bool on) override { timer = on; }
  void setMarked(const QString& f, bool m) override {
    if (m) marked.insert(f);
    else marked.remove(f);
  }
  void setStatus(const QString& t) override { status = t; }
  bool keypadOpen() const override { return keypad; }
  void openKeypad() override { keypad = true; }
  void closeKeypad() override { keypad = false; }
  QString readout() const override { return readoutText; }
  void setReadout(const QString& t) override { readoutText = t; }

  QHash<QString, QString> texts;
  QHash<QString, QString> captions;
  QHash<QString, QColor> fills;
  QSet<QString> pressed;
  QSet<QString> marked;
  QString status;
  bool timer = false;
  bool keypad = false;
  QString readoutText = QStringLiteral("0");
};

// A panel wired to the stand-in through the real binding.
class PanelFixture : public ::testing::Test {
 public:
  Standin standin;
  Binding binding{kStandin};
  MapView view;
  Panel panel{view, binding};

  // A click on a toggle: the state changes first, then the handler runs.
  void toggle(const QString& name) {
    if (!view.pressed.remove(name)) view.pressed.insert(name);
    panel.toggled(name);
  }
  // Station 1 selected and the ready switch pressed, with the log cleared.
  void makeReady() {
    toggle(QStringLiteral("Check7"));
    toggle(QStringLiteral("Check1"));
    standin.clear();
  }
  std::vector<std::string> calls() const { return standin.calls(); }
};

// Test names from the cases' own descriptions.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  std::string name;
  for (char c : std::string(info.param.what)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name + "_" + std::to_string(info.index);
}

inline std::string zeros(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += ",0";
  return s;
}

}  // namespace panel::test

// Readable failures for QString comparisons.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE
