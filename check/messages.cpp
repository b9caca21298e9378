// Every text of dupcheck, in one place. This file is UTF-8; the build
// compiles its literals to Shift_JIS (code page 932), the bytes the program
// prints. None of these texts has a Shift_JIS trail byte of 0x5C.
#include "check/messages.h"

const char kCheckTitleLine[] = "Dupcheck [Version " DUPCHECK_VERSION "]\n";
const char kCheckMakerLine[] =
    "作成: dupsum 開発チーム  MD5ファイルに記録されたファイルを、メディアから読み出して確かめます。\n";

const char* const kCheckUsageText[] = {
    "\n",
    "このプログラムは、dupsum などで作成したMD5ファイルを使って、記録されたファイルの内容が"
    "変わっていないかを確認するコマンドラインツールです。"
    "ファイルはキャッシュを通さずにメディアから直接読み出すため、コピーの直後でも、"
    "メディアに実際に書かれている内容を確かめることができます。\n",
    "\n",
    "このプログラムを使用するときの留意点は下記のとおりです。\n",
    "\n",
    "・dupsum の形式と md5sum の形式のMD5ファイルを読むことができます。\n",
    "・フォルダを指定した場合は、そのフォルダとサブフォルダにある .md5 ファイルをすべて確認します。\n",
    "・ファイルの内容は変更しません。\n",
    "\n",
    "\n",
    "◆使用方法について\n",
    "\n",
    "dupcheck MD5ファイル名またはフォルダ名 ...\n",
    "\n",
    "例: dupcheck D:\\B.TXT.md5     : D:\\B.TXTを確認します。\n",
    "例: dupcheck D:\\ARCHIVE       : D:\\ARCHIVEにあるMD5ファイルをすべて確認します。\n",
    "\n",
    "\n",
    "◆確認するファイル名について\n",
    "\n",
    "記録が1件のMD5ファイル (X.md5) の場合は、MD5ファイルと同じフォルダにある X を確認します。"
    "記録されたファイル名は使いません。\n",
    "記録が複数あるMD5ファイルの場合、相対パスのファイル名はMD5ファイルのあるフォルダから見た名前、"
    "絶対パスのファイル名は記録のとおりの名前です。\n",
    "\n",
    "\n",
    "◆コマンドの終了コードについて\n",
    "\n",
    "すべてのファイルが一致した場合は 0、それ以外の場合は 1 を返します。\n",
    "\n",
    "\n",
    nullptr,
};

const char kDigestFileLine[] = "MD5ファイル: %s\n";
const char kMatchedLine[] = "一致: %s\n";
const char kDiffersLine[] = "error: 内容が一致しません: %s\n";
const char kUnreadableLine[] = "error: 読み込めません: %s";
const char kMissingLine[] = "error: ファイルがありません: %s\n";
const char kBadLinesLine[] = "注意: 形式が正しくない行が %d 行あります: %s\n";
const char kNotADigestLine[] = "error: MD5ファイルではありません: %s\n";
const char kNoDigestFilesLine[] = "error: MD5ファイルがありません: %s\n";
const char kNameSeparator[] = ": ";

const char kProgressLong[] = "確認中: %s / %s MByte (%d%%)";
const char kProgressShort[] = "確認中: %d%%";

const char kSummaryChecked[] = "確認:       %d ファイル\n";
const char kSummaryMatched[] = "一致:       %d ファイル\n";
const char kSummaryDiffering[] = "不一致:     %d ファイル\n";
const char kSummaryUnreadable[] = "読込不可:   %d ファイル\n";
const char kSummaryMissing[] = "欠落:       %d ファイル\n";
const char kSummaryBytes[] = "読込量:     %s Byte(s)\n";
const char kSummaryTime[] = "処理時間:   %.3f 秒 (%.2f 時間)\n";
const char kSummaryRate[] = "転送レート: %.3f MByte/秒\n";
const char kSummaryAllMatched[] = "すべてのファイルが一致しました。\n";
const char kSummaryNotAllMatched[] = "error: 一致しなかったファイル、または確認できなかったファイルがあります。\n";
