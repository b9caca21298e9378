// Every text of dupcheck, in one place. This file is UTF-8; the build
// compiles its literals to Shift_JIS (code page 932), the bytes the program
// prints. None of these texts has a Shift_JIS trail byte of 0x5C.
#include "check/messages.h"

#include <stdio.h>

#include "platform/console.h"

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
    "記録が1件で、記録されたファイル名の最後の部分が X であるMD5ファイル (X.md5) の場合は、"
    "MD5ファイルと同じフォルダにある X を確認します。記録されたフォルダは使いません。\n",
    "それ以外の記録では、相対パスのファイル名はMD5ファイルのあるフォルダから見た名前、"
    "絶対パスのファイル名は記録のとおりの名前です。\n",
    "通常のファイルだけを読み出します。フォルダやデバイスなどは読み出しません。\n",
    "\n",
    "\n",
    "◆コマンドの終了コードについて\n",
    "\n",
    "すべてのファイルが一致した場合は 0、それ以外の場合は 1 を返します。\n",
    "\n",
    "\n",
    nullptr,
};

namespace {

// The program's text, the name inserted, then the rest of the program's text.
void PrintNamed(const char* before, const char* name, const char* after) {
  ConsoleText(before);
  ConsoleInserted(name);
  ConsoleText(after);
}

}  // namespace

void PrintDigestFileLine(const char* digestName) { PrintNamed("MD5ファイル: ", digestName, "\n"); }

void PrintMatchedLine(const char* name) { PrintNamed("一致: ", name, "\n"); }

void PrintDiffersLine(const char* name) { PrintNamed("error: 内容が一致しません: ", name, "\n"); }

void PrintUnreadableLine(const char* name, const char* systemText, size_t length) {
  PrintNamed("error: 読み込めません: ", name, ": ");
  ConsoleInserted(systemText, length);
}

void PrintMissingLine(const char* name) { PrintNamed("error: ファイルがありません: ", name, "\n"); }

// "not a regular file": a folder, a FIFO or a device, which is not read.
void PrintNotAFileLine(const char* name) {
  PrintNamed("error: 通常のファイルではありません: ", name, "\n");
}

// Where no read of the file can get past a cache that the program does not
// control (a FUSE or network file system, a loop device over a file read
// through the cache): "this file was checked through the file system's
// cache; it was not checked by a read from the medium".
const char kThroughCacheNote[] =
    "注意: このファイルはファイルシステムのキャッシュを通して確かめました。"
    "メディアからの読み出しでは確かめていません。\n";

void PrintBadLinesLine(int count, const char* digestName) {
  ConsoleNumbers("注意: 形式が正しくない行が %d 行あります: ", count);
  ConsoleInserted(digestName);
  ConsoleText("\n");
}

void PrintNotADigestLine(const char* digestName) {
  PrintNamed("error: MD5ファイルではありません: ", digestName, "\n");
}

// "this is the file the output is written to; it is not checked".
void PrintStandardOutputLine(const char* digestName) {
  PrintNamed("注意: 出力先のファイルなので確認しません: ", digestName, "\n");
}

void PrintNoDigestFilesLine(const char* folder) {
  PrintNamed("error: MD5ファイルがありません: ", folder, "\n");
}

void FormatProgressLong(char* out, size_t size, const char* doneMiB, const char* totalMiB,
                        int percent) {
  snprintf(out, size, "確認中: %s / %s MByte (%d%%)", doneMiB, totalMiB, percent);
}

void FormatProgressShort(char* out, size_t size, int percent) {
  snprintf(out, size, "確認中: %d%%", percent);
}

void PrintSummaryCounts(int checked, int matched, int differing, int unreadable, int missing) {
  ConsoleNumbers("確認:       %d ファイル\n", checked);
  ConsoleNumbers("一致:       %d ファイル\n", matched);
  ConsoleNumbers("不一致:     %d ファイル\n", differing);
  ConsoleNumbers("読込不可:   %d ファイル\n", unreadable);
  ConsoleNumbers("欠落:       %d ファイル\n", missing);
}

void PrintSummaryBytes(const char* groupedBytes) {
  ConsoleNumbers("読込量:     %s Byte(s)\n", groupedBytes);
}

void PrintSummaryTime(double seconds, double hours) {
  ConsoleNumbers("処理時間:   %.3f 秒 (%.2f 時間)\n", seconds, hours);
}

void PrintSummaryRate(double mbytePerSecond) {
  ConsoleNumbers("転送レート: %.3f MByte/秒\n", mbytePerSecond);
}

void PrintSummaryThroughCache(int files) {
  ConsoleNumbers(
      "注意: %d ファイルはファイルシステムのキャッシュを通して確かめました。"
      "メディアからの読み出しでは確かめていません。\n",
      files);
}

const char kSummaryAllMatched[] = "すべてのファイルが一致しました。\n";
const char kSummaryNotAllMatched[] =
    "error: 一致しなかったファイル、または確認できなかったファイルがあります。\n";
