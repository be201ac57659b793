/*
 * Builds both windows from the layout rows and implements PanelView on top of them. Each main
 * window row becomes a widget stored in controls_ under its name; user events on the widgets call
 * the Panel, which answers through setText(), setFill() and the other view methods, and these find
 * the widget by name again. The jog buttons handle the mouse themselves, so that each start is
 * followed by one stop. The status line sits below the fixed layout and makes the window taller
 * while it has text.
 */
#include "widgets.h"

#include <QCloseEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cstring>

#if defined(_WIN32)
#ifndef NOMINMAX  // Qt may have defined it already
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace panel {

namespace {

// The same name must be used for the substitution and for every font made here, or the substitute
// would not apply.
const QString kWindowFamily = QStringLiteral("ＭＳ Ｐゴシック");

constexpr double kCaptionPoints = 12;
constexpr double kButtonPoints = 9;
constexpr double kFieldPoints = 14.25;

QRect pixels(const Row& row) {
  return {toPixels(row.left), toPixels(row.top), toPixels(row.width), toPixels(row.height)};
}

QString colourName(Colour c) {
  switch (c) {
    case Colour::Green: return QStringLiteral("rgb(0,255,0)");
    case Colour::Cyan: return QStringLiteral("rgb(0,255,255)");
    case Colour::Orange: return QStringLiteral("rgb(255,128,0)");
    case Colour::Yellow: return QStringLiteral("rgb(255,255,0)");
    case Colour::None: break;
  }
  // Rows without a colour get green, like Colour::Green itself.
  return QStringLiteral("rgb(0,255,0)");
}

QColor scrollBarColour() {
#if defined(_WIN32)
  const COLORREF c = GetSysColor(COLOR_SCROLLBAR);
  // A COLORREF keeps red in its lowest byte, so the parts are taken out one by one rather than
  // passed on as an RGB number.
  return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
#else
  return QColor(200, 200, 200);  // the usual system value
#endif
}

// Lines of text at a given font, wrapped at the width.
int linesNeeded(const QString& text, const QFont& font, int width) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  int lines = 0;
  // createLine() returns an invalid line once the text is used up. The width has to be set before
  // the next line is made, since it decides where that one begins.
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    ++lines;
  }
  layout.endLayout();
  return lines;
}

// The substitute font sets kana and full-width letters a full em wide, where
// the window font is proportional; narrowing it keeps each caption in its box.
QFont fitted(QFont font, const QString& text, int width, int lines) {
  // Tries 100, 98 and so on down to 52 percent and keeps the widest that fits. If none does, the
  // font stays at 52 and the text may still overflow.
  for (int stretch = 100; stretch > 50; stretch -= 2) {
    font.setStretch(stretch);
    if (linesNeeded(text, font, width) <= lines) break;
  }
  return font;
}

// Needs the button's font, text and geometry in place, as it measures all three. The 6 pixels are
// kept free of text.
void fitButton(QPushButton* b) {
  QFont f = b->font();
  f.setStretch(100);
  b->setFont(fitted(f, b->text(), b->width() - 6, 1));
}

// Caption text laid out one em per line, as the window font does, so that a
// 255-twip label holds a line of the substitute font whose line box is taller.
class CaptionLabel : public QWidget {
 public:
  CaptionLabel(const QString& text, const QRect& geometry, QWidget* parent) : QWidget(parent), text_(text) {
    setGeometry(geometry);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    const QFont base = windowFont(kCaptionPoints);
    // The number of lines comes from the height in whole ems: at 12 points the em is 16 pixels, so
    // a height of 17 allows one line and 34 allows two. The lower bound keeps a very low label at
    // one line.
    const int lines = std::max(1, geometry.height() / base.pixelSize());
    setFont(fitted(base, text, geometry.width(), lines));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(Qt::black);
    const QFontMetricsF fm(font());
    const double em = font().pixelSize();
    // Baseline so that the ideographic em box (0.88 em above it) starts at the line top.
    const double shift = fm.ascent() - 0.88 * em;
    QTextLayout layout(text_, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int i = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine(), ++i) {
      line.setLineWidth(width());
      line.setPosition(QPointF(0, i * em - shift));
    }
    layout.endLayout();
    layout.draw(&p, QPointF(0, 0));
  }

 private:
  QString text_;
};

class Indicator : public QWidget {
 public:
  explicit Indicator(QWidget* parent) : QWidget(parent) {
    // A child widget does not paint its own background by default; without this the palette colour
    // set in setFill() would not be seen.
    setAutoFillBackground(true);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFill(Qt::black);
  }
  void setFill(const QColor& colour) {
    QPalette pal = palette();
    pal.setColor(QPalette::Window, colour);
    setPalette(pal);
  }
  QColor fill() const { return palette().color(QPalette::Window); }
};

class Outline : public QWidget {
 public:
  // A box, or a line from `from` to `to` in the parent's pixels.
  Outline(QWidget* parent, QRect box) : QWidget(parent), box_(true) { setGeometry(box); init(); }
  Outline(QWidget* parent, QPoint from, QPoint to) : QWidget(parent), box_(false) {
    // The rectangle is a pixel larger than the line, so a level line still has an area to be
    // painted in. The ends are then made relative to it: (10,20) to (50,20) becomes (0,0) to
    // (40,0).
    const QRect r = QRect(from, to).normalized().adjusted(0, 0, 1, 1);
    setGeometry(r);
    from_ = from - r.topLeft();
    to_ = to - r.topLeft();
    init();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(QPen(Qt::black, 1));
    // A one-pixel pen draws the right and bottom edges just outside the given rectangle, so it is
    // made one smaller to keep them inside the widget.
    if (box_) p.drawRect(rect().adjusted(0, 0, -1, -1));
    else p.drawLine(from_, to_);
  }

 private:
  // Outlines may lie over other controls, and clicks have to pass through them.
  void init() { setAttribute(Qt::WA_TransparentForMouseEvents); }
  bool box_;
  QPoint from_, to_;
};

// The status line: a click on it dismisses what it says.
class StatusLine : public QLabel {
 public:
  StatusLine(QWidget* parent, std::function<void()> onClick) : QLabel(parent), onClick_(std::move(onClick)) {}

 protected:
  // The click runs through the panel and comes back as an empty setStatus(), which hides this
  // label while the handler is still running; it is hidden, not deleted.
  void mousePressEvent(QMouseEvent* event) override {
    event->accept();
    onClick_();
  }

 private:
  std::function<void()> onClick_;
};

}  // namespace

void installFontSubstitutes() {
  QFont::insertSubstitution(kWindowFamily, QStringLiteral("Noto Sans CJK JP"));
}

QFont windowFont(double points) {
  QFont f(kWindowFamily);
  // Pixel sizes keep the text in step with the layout's fixed pixel places.
  f.setPixelSize(qRound(points * 96.0 / 72.0));
  return f;
}

// ---------------------------------------------------------------------------

FieldLabel::FieldLabel(const Row& row, QWidget* parent) : QLabel(row.text, parent), colour_(colourName(row.colour)) {
  setFont(windowFont(kFieldPoints));
  setTextFormat(Qt::PlainText);  // whatever was typed is shown as typed, never as markup
  setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // Gives the label its first style sheet, which also carries the colours; before this call it has
  // none.
  setMarked(false);
}

void FieldLabel::setMarked(bool marked) {
  // Setting a style sheet replaces the old one as a whole, so the field's own colour is put in
  // again each time.
  setStyleSheet(QStringLiteral("QLabel { background: black; color: %1; border: %2; padding-right: 2px; }")
                    .arg(colour_, marked ? QStringLiteral("2px solid red") : QStringLiteral("1px solid gray")));
}

void FieldLabel::mouseDoubleClickEvent(QMouseEvent* event) {
  if (onDoubleClick) onDoubleClick();
  event->accept();
}

// ---------------------------------------------------------------------------

void JogButton::stop() {
  // Release, focus loss, hiding and deactivation can all end the same jog. active_ is cleared
  // before onStop runs, so one start gives one stop even if the callback sets off another of these
  // events.
  if (!active_) return;
  active_ = false;
  setDown(false);
  if (onStop) onStop();
}

// The base class is not called, so the pressed look is set by hand and clicked() is never emitted
// for the mouse.
void JogButton::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (active_) return;  // a second button while one is held
  active_ = true;
  setDown(true);
  if (onStart) onStart();
}

void JogButton::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  // The release belongs to this button wherever the pointer is; the jog ends
  // when the last mouse button is up.
  if (event->buttons() == Qt::NoButton) stop();
}

// The base class would pop the button up when the pointer leaves it; swallowing the move keeps it
// down for as long as the jog runs.
void JogButton::mouseMoveEvent(QMouseEvent* event) { event->accept(); }

// Once focus is lost the release may never arrive here, so the jog ends now. Hiding the button and
// losing the active window are treated the same way.
void JogButton::focusOutEvent(QFocusEvent* event) {
  QPushButton::focusOutEvent(event);
  stop();
}

void JogButton::hideEvent(QHideEvent* event) {
  QPushButton::hideEvent(event);
  stop();
}

void JogButton::changeEvent(QEvent* event) {
  QPushButton::changeEvent(event);
  // This event comes both when the window becomes active and when it stops being so; only the
  // latter ends the jog.
  if (event->type() == QEvent::ActivationChange && !isActiveWindow()) stop();
}

// ---------------------------------------------------------------------------

KeypadWindow::KeypadWindow(Panel& panel) {
  const WindowFrame frame = keypadWindowFrame();
  setWindowTitle(frame.caption);
  setFixedSize(toPixels(frame.width), toPixels(frame.height));
  setFont(windowFont(kButtonPoints));

  for (const Row& row : keypadRows()) {
    // The entry row becomes the readout; every other row of the keypad is built as a button.
    if (row.kind == Kind::Entry) {
      readout_ = new QLineEdit(row.text, this);
      readout_->setObjectName(row.name);
      readout_->setFont(windowFont(kFieldPoints));
      readout_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      readout_->setGeometry(pixels(row));
      continue;
    }
    auto* b = new QPushButton(row.text, this);
    b->setObjectName(row.name);
    b->setGeometry(pixels(row));
    b->setAutoDefault(false);
    fitButton(b);
    buttons_.insert(row.name, b);
    if (row.name.startsWith(QLatin1String(ctl::kNumberKey))) {
      // The rest of the name is the key's number, so a suffix of 10 gives the minus key of
      // numberKey(). The lambda copies the index but refers to the panel, which therefore has to
      // outlive this window's use.
      const int index = row.name.mid(qsizetype(std::strlen(ctl::kNumberKey))).toInt();
      QObject::connect(b, &QPushButton::clicked, this, [&panel, index] { panel.numberKey(index); });
    }
  }
  // Connected after the loop, once all the keys exist.
  QObject::connect(button(ctl::kClearKey), &QPushButton::clicked, this, [&panel] { panel.clearKey(); });
  QObject::connect(button(ctl::kCancelKey), &QPushButton::clicked, this, [&panel] { panel.cancelKey(); });
  QObject::connect(button(ctl::kOkKey), &QPushButton::clicked, this, [&panel] { panel.okKey(); });
}

void KeypadWindow::keyPressEvent(QKeyEvent* event) {
  // Esc reaches here from any key of the pad or the readout, which ignore it.
  if (event->key() == Qt::Key_Escape) button(ctl::kCancelKey)->click();
  else QWidget::keyPressEvent(event);
}

// ---------------------------------------------------------------------------

MainWindow::MainWindow(Binding& library) : panel_(std::make_unique<Panel>(*this, library)) {
  // Comes before the first font is made and before captions are measured, so that fitting uses the
  // font that will be drawn.
  installFontSubstitutes();
  const WindowFrame frame = mainWindowFrame();
  setWindowTitle(frame.caption);
  setObjectName(QStringLiteral("Form1"));
  setFont(windowFont(kFieldPoints));
  QPalette pal = palette();
  pal.setColor(QPalette::Window, scrollBarColour());
  setPalette(pal);
  setAutoFillBackground(true);
  setFixedSize(toPixels(frame.width), toPixels(frame.height));

  // The panel reaches its fields only through this map. A row that yields no widget is stored as
  // null, which the view methods tolerate.
  for (const Row& row : mainRows()) controls_.insert(row.name, build(row));

  status_ = new StatusLine(this, [this] { panel_->statusClicked(); });
  status_->setObjectName(QStringLiteral("StatusLine"));
  status_->setToolTip(QStringLiteral("クリックで消します / Click to dismiss"));
  status_->setCursor(Qt::PointingHandCursor);
  status_->setWordWrap(true);
  status_->setTextFormat(Qt::PlainText);
  status_->setFont(windowFont(kCaptionPoints));
  status_->setStyleSheet(QStringLiteral("QLabel { background: rgb(255,255,200); color: rgb(160,0,0); "
                                        "border-top: 1px solid gray; padding: 2px 6px; }"));
  status_->hide();

  keypad_ = std::make_unique<KeypadWindow>(*panel_);

  // Ten ticks a second once started; the interval alone starts nothing, the panel does that
  // through setTimerRunning(). The writer moves 100 a tick, so 1000 a second.
  timer_.setInterval(100);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { panel_->tick(); });
}

MainWindow::~MainWindow() {
  // Children outlive the panel: end a running jog now, and cut them off from it.
  for (const char* name : {ctl::kJogPlus, ctl::kJogMinus}) {
    if (auto* jog = dynamic_cast<JogButton*>(control(name))) {
      // Stopped while onStop is still set, so that the hold is sent; only then are the callbacks
      // removed.
      jog->stop();
      jog->onStart = nullptr;
      jog->onStop = nullptr;
    }
  }
  // The keypad's handlers refer to the panel, so it goes while the panel still exists.
  keypad_.reset();
}

// Every widget gets this window as its parent, so Qt deletes it; the map holds plain pointers.
QWidget* MainWindow::build(const Row& row) {
  const QRect r = pixels(row);
  switch (row.kind) {
    case Kind::Box:
      return new Outline(this, r);
    case Kind::Line:
      // In a line row, width and height hold the end point, not a size.
      return new Outline(this, QPoint(r.x(), r.y()), QPoint(r.width(), r.height()));
    case Kind::Indicator: {
      auto* w = new Indicator(this);
      w->setGeometry(r);
      return w;
    }
    case Kind::Caption:
      return new CaptionLabel(row.text, r, this);
    case Kind::ValueField:
    case Kind::DisplayField:
    case Kind::Hidden: {
      auto* w = new FieldLabel(row, this);
      w->setObjectName(row.name);
      w->setGeometry(r);
      // A hidden field is still a full label, so text() and setText() work on it and it can hold
      // state.
      if (row.kind == Kind::Hidden) w->hide();
      // Every field reports double clicks; the panel decides which ones open the keypad.
      w->onDoubleClick = [this, name = row.name] { panel_->fieldDoubleClicked(name); };
      return w;
    }
    case Kind::Button:
    case Kind::Toggle: {
      auto* b = new QPushButton(row.text, this);
      b->setObjectName(row.name);
      b->setFont(windowFont(kButtonPoints));
      b->setGeometry(r);
      // A checkable button changes state before it emits clicked(), so isPressed() already gives
      // the new state when the panel handles the event.
      b->setCheckable(row.kind == Kind::Toggle);
      fitButton(b);
      if (row.kind == Kind::Toggle)
        QObject::connect(b, &QPushButton::clicked, this, [this, name = row.name] { panel_->toggled(name); });
      else
        QObject::connect(b, &QPushButton::clicked, this, [this, name = row.name] { panel_->clicked(name); });
      return b;
    }
    case Kind::JogButton: {
      auto* b = new JogButton(row.text, this);
      b->setObjectName(row.name);
      b->setFont(windowFont(kButtonPoints));
      b->setGeometry(r);
      fitButton(b);
      b->onStart = [this, name = row.name] { panel_->jogPressed(name); };
      b->onStop = [this] { panel_->jogReleased(); };
      return b;
    }
    case Kind::Entry:
      break;
  }
  // An entry row has no widget in this window; the keypad builds its own.
  return nullptr;
}

QString MainWindow::text(const QString& field) const {
  // An unknown name gives a null pointer, and the cast passes null through, so the result is an
  // empty text. The setters below likewise do nothing for an unknown name or the wrong kind of
  // widget.
  auto* w = dynamic_cast<QLabel*>(controls_.value(field));
  return w ? w->text() : QString();
}

void MainWindow::setText(const QString& field, const QString& text) {
  if (auto* w = dynamic_cast<QLabel*>(controls_.value(field))) w->setText(text);
}

bool MainWindow::isPressed(const QString& toggle) const {
  auto* b = dynamic_cast<QPushButton*>(controls_.value(toggle));
  return b && b->isChecked();
}

void MainWindow::setCaption(const QString& control, const QString& caption) {
  if (auto* b = dynamic_cast<QPushButton*>(controls_.value(control))) {
    b->setText(caption);
    // The new caption may be wider than the old one, so the font is fitted again.
    fitButton(b);
  }
}

void MainWindow::setFill(const QString& indicator, const QColor& colour) {
  if (auto* w = dynamic_cast<Indicator*>(controls_.value(indicator))) w->setFill(colour);
}

void MainWindow::setTimerRunning(bool on) {
  if (!on) timer_.stop();
  else if (!timer_.isActive()) timer_.start();
}

void MainWindow::setMarked(const QString& field, bool marked) {
  if (auto* w = dynamic_cast<FieldLabel*>(controls_.value(field))) w->setMarked(marked);
}

void MainWindow::setStatus(const QString& text) {
  const WindowFrame frame = mainWindowFrame();
  const QSize client(toPixels(frame.width), toPixels(frame.height));
  // Unchanged text needs no layout work, and the window keeps its size.
  if (text == status_->text()) return;
  status_->setText(text);
  if (text.isEmpty()) {
    status_->hide();
    setFixedSize(client);
    return;
  }
  // The line goes below the fixed layout, so that it covers no control. The
  // window is resized only when the line's height changes: a count going up
  // repaints the line and nothing else.
  const int h = status_->heightForWidth(client.width());
  // Height alone is not enough: after a dismissal the hidden line keeps its old height while the
  // window has shrunk, so a new text of equal height must still enlarge it.
  if (status_->isHidden() || status_->height() != h) {
    status_->setGeometry(0, client.height(), client.width(), h);
    setFixedSize(client.width(), client.height() + h);
  }
  status_->show();
}

bool MainWindow::keypadOpen() const { return keypad_->isVisible(); }

void MainWindow::openKeypad() {
  // Also used when the keypad is already open, possibly behind this window; raising and activating
  // then bring it forward.
  keypad_->show();
  keypad_->raise();
  keypad_->activateWindow();
}

void MainWindow::closeKeypad() { keypad_->close(); }

QString MainWindow::readout() const { return keypad_->readout()->text(); }

void MainWindow::setReadout(const QString& text) { keypad_->readout()->setText(text); }

void MainWindow::closeEvent(QCloseEvent* event) {
  // Nothing is left running behind a closed window; the board stays as it is.
  for (const char* name : {ctl::kJogPlus, ctl::kJogMinus})
    if (auto* jog = dynamic_cast<JogButton*>(control(name))) jog->stop();
  timer_.stop();
  QWidget::closeEvent(event);
}

}  // namespace panel
