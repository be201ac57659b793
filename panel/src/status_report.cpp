/*
 * Gathers failed library calls into one ordered list and hands the joined text to the Show
 * callback. result() adds or recounts a failure, or drops a function's failures once it succeeds,
 * and explain() then attaches a cause to an entry that result() has made. Both report through
 * changed(), which writes at once outside a tick and otherwise only sets dirty_. endTick() settles
 * the successes held back during the tick and decides whether the text is written again.
 */
#include "status_report.h"

#include "status_text.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <cstring>

namespace panel {

namespace {

// Equal string literals may have different addresses, so names are compared by content.
bool same(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

bool among(const std::vector<const char*>& names, const char* name) {
  return std::any_of(names.begin(), names.end(), [&](const char* n) { return same(n, name); });
}

// The calls that open and close the board: when one fails, the failures of
// everything after it follow from it.
bool lifeCycle(const char* function) {
  return same(function, "InitDll") || same(function, "BdOpen") || same(function, "BdClose");
}

QString failureLine(const char* function, int32_t status, int64_t count, const QString& japanese,
                    const QString& english) {
  // The last arg() puts in both texts in one pass, so a %1 inside one of them is not filled with
  // the other.
  QString line = QStringLiteral("%1 %2: %3 / %4")
                     .arg(QLatin1String(function))
                     .arg(status)
                     .arg(japanese.isEmpty() ? japaneseStatusText(status) : japanese,
                          english.isEmpty() ? englishStatusText(status) : english);
  if (count > 1) line += QStringLiteral(" (×%1)").arg(count);
  return line;
}

}  // namespace

StatusReport::StatusReport(Show show)
    : show_(std::move(show)), clock_([] { return QDeadlineTimer::current().deadline(); }) {}

void StatusReport::libraryProblem(const QString& text) {
  libraryProblems_.append(text);
  show();
}

// The name is stored as a bare pointer, so it must outlive the report, as a string literal does.
void StatusReport::result(const char* function, int32_t status) {
  if (status == 0) {
    if (inTick_) {
      tickSucceeded_.push_back(function);
    } else if (same(function, "BdOpen")) {
      // The board is open: what kept it shut is over.
      forget([](const Failure& f, const char*) { return lifeCycle(f.function); }, function);
    } else {
      forget([](const Failure& f, const char* name) { return same(f.function, name); }, function);
    }
    return;
  }
  if (inTick_ && !among(tickFailed_, function)) tickFailed_.push_back(function);
  const auto firstOther = std::find_if(failures_.begin(), failures_.end(),
                                       [](const Failure& f) { return !lifeCycle(f.function); });
  const auto it = std::find_if(failures_.begin(), failures_.end(), [&](const Failure& f) {
    return f.status == status && same(f.function, function);
  });
  if (lifeCycle(function)) {
    // The cause keeps its place; only its count goes up.
    if (it != failures_.end()) ++it->count;
    else failures_.insert(firstOther, Failure{function, status, 1, {}, {}});
  } else {
    Failure failure{function, status, 1, {}, {}};
    // An index, because erase() invalidates the iterators. The erased entry lies at or after it,
    // so it still marks the end of the life-cycle block: with InitDll, A, B and B failing again,
    // at is 1 and the list becomes InitDll, B, A.
    auto at = firstOther - failures_.begin();
    if (it != failures_.end()) {
      failure = std::move(*it);
      ++failure.count;
      failures_.erase(it);
    }
    failures_.insert(failures_.begin() + at, failure);
  }
  changed();
}

void StatusReport::explain(const char* function, int32_t status, const QString& japanese,
                           const QString& english) {
  const auto it = std::find_if(failures_.begin(), failures_.end(), [&](const Failure& f) {
    return f.status == status && same(f.function, function);
  });
  // An unchanged cause stops here, so giving it again does not set dirty_ or rewrite the line.
  if (it == failures_.end() || (it->japanese == japanese && it->english == english)) return;
  it->japanese = japanese;
  it->english = english;
  changed();
}

void StatusReport::forget(bool (*which)(const Failure&, const char*), const char* function) {
  const auto gone =
      std::remove_if(failures_.begin(), failures_.end(), [&](const Failure& f) { return which(f, function); });
  if (gone == failures_.end()) return;
  failures_.erase(gone, failures_.end());
  changed();
}

void StatusReport::setFieldProblem(const QString& text) {
  if (text == fieldProblem_) return;
  fieldProblem_ = text;
  show();
}

// A call that fails again after this starts over with a count of 1.
void StatusReport::dismiss() {
  libraryProblems_.clear();
  failures_.clear();
  fieldProblem_.clear();
  show();
}

void StatusReport::changed() {
  dirty_ = true;
  if (!inTick_) show();
}

void StatusReport::beginTick() {
  inTick_ = true;
  tickFailed_.clear();
  tickSucceeded_.clear();
}

void StatusReport::endTick() {
  for (const char* function : tickSucceeded_)
    if (!among(tickFailed_, function))
      forget([](const Failure& f, const char* name) { return same(f.function, name); }, function);
  // Cleared only after the loop, so that forget() above sets dirty_ instead of writing the line
  // for each function.
  inTick_ = false;
  if (!dirty_) return;
  // The same failures again only change their counts: refreshed now and then.
  const bool sameFailures = std::equal(failures_.begin(), failures_.end(), shown_.begin(), shown_.end(),
                                       [](const Failure& f, const Shown& shown) {
                                         return f.status == shown.status && same(f.function, shown.function) &&
                                                f.english == shown.english;
                                       });
  // When the write is held back, dirty_ stays set, so a later tick still brings the counts up to
  // date even if nothing more fails. With the last write at 5000, a tick at 5400 waits and one at
  // 6000 writes.
  if (!sameFailures || clock_() - shownAt_ >= kCountRefreshMs) show();
}

void StatusReport::show() {
  dirty_ = false;
  shownAt_ = clock_();
  shown_.clear();
  QStringList lines = libraryProblems_;
  for (const Failure& f : failures_) {
    lines.append(failureLine(f.function, f.status, f.count, f.japanese, f.english));
    shown_.push_back({f.function, f.status, f.english});
  }
  if (!fieldProblem_.isEmpty()) lines.append(fieldProblem_);
  show_(lines.join(u'\n'));
}

}  // namespace panel
