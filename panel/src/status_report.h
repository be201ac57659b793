// What the status line says: every failed library call with the meaning of
// its status in Japanese and English, and when each line goes. The cause
// comes first: a library that cannot be loaded, then a failed InitDll,
// BdOpen or BdClose (kept until the board opens), then the other failures,
// newest first, then a field that cannot become an argument.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace panel {

class StatusReport {
 public:
  // A failure that only repeats refreshes its count on the line this often:
  // the text is laid out and painted anew for each refresh.
  static constexpr int64_t kCountRefreshMs = 1000;

  // Receives the whole text, one problem a line; empty when nothing is left.
  using Show = std::function<void(const QString&)>;
  explicit StatusReport(Show show);

  // Milliseconds of a monotonic clock; tests set their own.
  void setClock(std::function<int64_t()> clock) { clock_ = std::move(clock); }

  void libraryProblem(const QString& text);
  // The status of every call that reached the library.
  void result(const char* function, int32_t status);
  // What the panel knows of why function's last failure with status came
  // about, in place of the status's general meaning (until it goes).
  void explain(const char* function, int32_t status, const QString& japanese, const QString& english);
  // The last field that could not be read; empty once every field reads.
  void setFieldProblem(const QString& text);
  // Everything on the line goes.
  void dismiss();

  // Between these the line is written once, at the end, and a read that
  // failed for one axis is not cleared by its success for another.
  void beginTick();
  void endTick();

 private:
  struct Failure {
    const char* function;
    int32_t status;
    int64_t count;
    QString japanese, english;  // the cause, where known; else the status's meaning
  };

  void forget(bool (*which)(const Failure&, const char*), const char* function);
  void changed();
  void show();

  Show show_;
  std::function<int64_t()> clock_;
  QStringList libraryProblems_;
  // Life-cycle failures first, in the order they came; the others newest first.
  std::vector<Failure> failures_;
  QString fieldProblem_;

  bool inTick_ = false;
  bool dirty_ = false;
  std::vector<const char*> tickFailed_;
  std::vector<const char*> tickSucceeded_;
  // As last put on the line, without the counts.
  struct Shown {
    const char* function;
    int32_t status;
    QString english;
  };
  std::vector<Shown> shown_;
  int64_t shownAt_ = 0;
};

}  // namespace panel
