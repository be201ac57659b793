// Every control the panel's logic touches, named for what the operator sees
// beside it, mapped to its control name. The control names are the window's
// own and are kept; everything else refers to a control through this file.
#pragma once

namespace panel::ctl {

// --- Top area: board, ready switch, axis commands ---------------------------
inline constexpr const char* kBoardType = "Label41";       // ボード種別番号
inline constexpr const char* kCommandAxis = "Label50";     // 軸番号 of the top area
inline constexpr const char* kCoordSelect = "Label39";     // 座標系選択コード
inline constexpr const char* kCoordValue = "Label40";      // 座標系設定値

inline constexpr const char* kReadySwitch = "Check1";      // 運転準備 / 運転終了
inline constexpr const char* kReadyFrame = "Shape1";       // the frame around it, cyan while ready
inline constexpr const char* kServoToggle = "Check2";      // サーボ
inline constexpr const char* kServoLamp = "Shape2";
inline constexpr const char* kEmergencyToggle = "Check4";  // 非常停止
inline constexpr const char* kEmergencyLamp = "Shape4";
inline constexpr const char* kEncoderToggle = "Check6";    // エンコーダ
inline constexpr const char* kEncoderLamp = "Shape6";

inline constexpr const char* kAlarmClear = "Command8";     // アラームコード クリア
inline constexpr const char* kAbsInit = "Command24";       // ABS 初期化
inline constexpr const char* kHold = "Command4";           // 減速 停止
inline constexpr const char* kSetCoordinates = "Command1"; // 座標設定

// --- Axis area: one axis, its readings and its operations -------------------
inline constexpr const char* kAxis = "Label24";            // 軸番号: operations, readings, parameters
inline constexpr const char* kAlarmCode = "Label30";       // アラームコード (shown)
inline constexpr const char* kStatusData = "Label31";      // ステータスデータ (shown)
inline constexpr const char* kStatusSelect = "Label32";    // ステータスデータ選択コード
inline constexpr const char* kTarget = "Label28";          // 目標位置
inline constexpr const char* kRapidSpeed = "Label27";      // 早送り速度
inline constexpr const char* kAccDecMode = "Label26";      // 加減速モード
inline constexpr const char* kSpeedControl = "Label53";    // 速度制御モード
inline constexpr const char* kLatchSignal = "Label51";     // ラッチ信号

inline constexpr const char* kHomingStart = "Command10";       // 原点復帰 開始
inline constexpr const char* kPositioningStart = "Command5";   // 早送り位置決め運転 開始
inline constexpr const char* kExternalStart = "Command11";     // 外部位置決め運転 開始
inline constexpr const char* kJogPlus = "Command6";            // JOG運転 ＋
inline constexpr const char* kJogMinus = "Command7";           // JOG運転 －

// --- Monitor area: two axes, their readings and positioning data ------------
inline constexpr const char* kMonitorSelect1 = "Label37";  // モニタ選択コード（１）
inline constexpr const char* kMonitorSelect2 = "Label38";  // モニタ選択コード（２）
inline constexpr const char* kMonitorCode1 = "Label154";   // モニタ１コード
inline constexpr const char* kMonitorCode2 = "Label155";   // モニタ２コード
inline constexpr const char* kMonitorCodesSet = "Command9";  // セット

inline constexpr const char* kAxis1 = "Label42";           // 軸番号（１）
inline constexpr const char* kPosition1 = "Label25";       // 位置現在値（１）(shown)
inline constexpr const char* kSpeed1 = "Label29";          // 速度現在値（１）(shown)
inline constexpr const char* kTarget1 = "Label43";         // 目標位置（１）
inline constexpr const char* kRapidSpeed1 = "Label44";     // 早送り速度（１）
inline constexpr const char* kAccDecMode1 = "Label45";     // 加減速モード（１）
inline constexpr const char* kSpeedControl1 = "Label54";   // 速度制御モード（１）
inline constexpr const char* kAxis2 = "Label46";           // 軸番号（２）
inline constexpr const char* kPosition2 = "Label146";      // 位置現在値（２）(shown)
inline constexpr const char* kSpeed2 = "Label145";         // 速度現在値（２）(shown)
inline constexpr const char* kTarget2 = "Label47";         // 目標位置（２）
inline constexpr const char* kRapidSpeed2 = "Label48";     // 早送り速度（２）
inline constexpr const char* kAccDecMode2 = "Label49";     // 加減速モード（２）
inline constexpr const char* kSpeedControl2 = "Label55";   // 速度制御モード（２）

inline constexpr const char* kDeposit1Set = "Command2";        // 位置決め運転データ１ セット
inline constexpr const char* kDeposit2Set = "Command18";       // 位置決め運転データ２ セット
inline constexpr const char* kDepositsClear = "Command17";     // 位置決め運転データ クリア
inline constexpr const char* kSynchronizedStart = "Command3";  // 位置決め同期運転 開始

// --- Interpolation area ------------------------------------------------------
inline constexpr const char* kAxisBits = "Label150";       // 軸番号（ビット指定）
inline constexpr const char* kMaxPoints = "Label168";      // 補間データ最大格納数
inline constexpr const char* kStoredPoints = "Label157";   // データ格納数 (shown)
inline constexpr const char* kMaxPointsSet = "Command25";  // セット
inline constexpr const char* kWriterStart = "Command19";   // 補間送り運転データ 書込み
inline constexpr const char* kPointsClear = "Command20";   // 補間送り運転データ クリア
inline constexpr const char* kInterpolationStart1 = "Command21";  // 開始1
inline constexpr const char* kInterpolationStart2 = "Command22";  // 開始2
inline constexpr const char* kInterpolationStop = "Command23";    // 停止

// --- Parameter area ----------------------------------------------------------
inline constexpr const char* kParameterNumber = "Label33"; // パラメータ番号
inline constexpr const char* kParameterHigh = "Label52";   // パラメータデータ（上位４バイト）
inline constexpr const char* kParameterLow = "Label35";    // パラメータデータ（下位４バイト）
inline constexpr const char* kParameterShown = "Label36";  // パラメータ (shown)
inline constexpr const char* kParameterRead = "Command12";     // パラメータメモリ 読込み
inline constexpr const char* kParameterWrite = "Command13";    // パラメータメモリ 書込み
inline constexpr const char* kNonVolatileWrite = "Command15";  // 不揮発パラメータメモリ 書込み
inline constexpr const char* kConfig = "Command16";            // 機器セットアップ ＣＯＮＦＩＧ

// --- Station strip: per-station controls come from layout.h's functions -----
inline constexpr const char* kCommCycle = "Label139";      // 通信周期
inline constexpr const char* kInterruptConst = "Label141"; // 割り込み定数

// --- Hidden state ------------------------------------------------------------
inline constexpr const char* kKeypadTarget = "Label59";    // number of the field the keypad writes
inline constexpr const char* kReadyFlag = "Label60";       // "1" while ready

// --- Keypad window -----------------------------------------------------------
inline constexpr const char* kReadout = "Readout";
inline constexpr const char* kNumberKey = "Number";        // "Number0".."Number9", "Number10" the minus
inline constexpr const char* kClearKey = "Cancel";         // クリア
inline constexpr const char* kCancelKey = "Command1";      // 取り消し
inline constexpr const char* kOkKey = "Operator4";         // ＯＫ

}  // namespace panel::ctl
