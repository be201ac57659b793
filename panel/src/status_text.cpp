/*
 * Turns a status number into words: the Japanese from a table here, the English from the library's
 * MvStatusText().
 */
#include "status_text.h"

#include <mvctrl00_status.h>

#include <algorithm>
#include <iterator>

namespace panel {

// The extern declaration in the header gives this const array external linkage; without it the
// array would be private to this file. Rows are searched by value, so their order is free, but the
// first row wins if a status appears twice.
const JapaneseStatus kJapaneseStatusTable[] = {
    {0, "正常終了"},
    {-1, "ドライバとの通信に失敗しました（デバイスがない、接続が切れた、または応答がない）"},
    {-2, "引数が範囲外か、局の種類が違います"},
    {-3, "ボード種別が選ばれていません（先に InitDll）"},
    {-4, "デバイスを開けません（ドライバかシミュレータは動いていますか）"},
    {-5, "ボードが開かれていません（先に BdOpen）"},
    {-6, "デバイスを閉じられません"},
    {-7, "局がコマンドレディになりません"},
    {-8, "局がコマンドを返しません"},
    {-9, "局がコマンドとデータを返しません"},
    {-10, "サーボがオンになりません"},
    {-11, "サーボがオフになりません"},
    {-12, "局がレディになりません（RdyWait タイムアウト）"},
    {-13, "局がコマンドコードに応答しません（RspWait タイムアウト）"},
    {-14, "動作か補間が時間内に終わりません（MvWaitMotionDone、MvWaitFeedDone タイムアウト）"},
    {-15, "軸がアラームを出しました（AlmGet でコードを読めます）"},
    {-16, "軸がコマンドを実行しませんでした（AlmGet でワーニングコードを読めます）"},
    {-32769, "ドライバ：局がまだ応答していません"},
    {-32770, "ドライバ：要求が拒否されました"},
    {-32800, "ドライバ：不正なエントリ（未知の操作、長さの誤り、またはボードメモリ外のアドレス）"},
    {-32801, "ドライバ：この操作を受け付けない局のアドレスです"},
    {-32802, "ドライバ：局にこの操作に必要な種類の機器がありません"},
    {-32803, "ドライバ：I/O 局が設定されていないか、応答しません"},
    {-32804, "ドライバ：補間データ最大格納数が範囲外です"},
    {-32805, "ドライバ：補間データの格納領域が一杯で、点は格納されていません"},
    {-32806, "ドライバ：指定の軸に補間データが格納されていません"},
    {-32807, "ドライバ：指定の軸に位置決め運転データがありません"},
};
// Counted here because the header declares the array without a size, so std::size works only where
// the rows are visible.
const int kJapaneseStatusCount = static_cast<int>(std::size(kJapaneseStatusTable));

QString japaneseStatusText(int32_t status) {
  const auto* end = kJapaneseStatusTable + kJapaneseStatusCount;
  const auto* it = std::find_if(kJapaneseStatusTable, end, [&](const JapaneseStatus& s) { return s.status == status; });
  return it == end ? QStringLiteral("不明なステータス") : QString::fromUtf8(it->text);
}

QString englishStatusText(int32_t status) { return QString::fromUtf8(MvStatusText(status)); }

}  // namespace panel
