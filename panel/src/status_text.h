// What a library status means, for the operator (Japanese) and the engineer
// (English, from the library's own status header).
#pragma once

#include <QString>
#include <cstdint>

namespace panel {

struct JapaneseStatus {
  int32_t status;
  const char* text;  // UTF-8
};

// One row per status the library's header knows.
extern const JapaneseStatus kJapaneseStatusTable[];
extern const int kJapaneseStatusCount;

// The Japanese meaning, or 不明なステータス for a code not in the table.
QString japaneseStatusText(int32_t status);
// The English meaning, as the library's header gives it.
QString englishStatusText(int32_t status);

}  // namespace panel
