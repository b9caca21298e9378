// Every text of the command, in one place. This file is UTF-8; the build
// compiles its literals to Shift_JIS (code page 932), the bytes the command
// prints and writes. None of these texts has a Shift_JIS trail byte of 0x5C.
// A text with names or numbers in it is a small function that prints or
// formats it, so that the compiler checks each format where it is written.
#include "tool/messages.h"

#include <stdio.h>

#include "foundation/cnx_string.h"
#include "platform/console.h"

#define DUPSUM_TITLE "Dupsum [Version 0.00.2 : Jan 28 2006]"

const char kTitleLine[] = DUPSUM_TITLE "\n";
const char kMakerLine[] =
    "作成: dupsum 開発チーム  書き込んだ内容を読み戻して確かめながらコピーし、MD5を記録します。\n";

const char* const kUsageText[] = {
    "\n",
    "このプログラムはファイルをコピーすると同時に、ファイルのMD5を生成するコマンドラインツールです。"
    "MD5は主にファイルを長期保存するときにデータが破壊されていなかを確認する場合や、"
    "更新されていなかを確認する場合に使用します。\n",
    "\n",
    "ファイルの更新を確認する方法として、ファイルの最終更新日時を使用する方法がありますが、"
    "ユーザーが自由に最終更新日時を変更できるため確実な方法ではありません。 "
    "また、HDDの記憶領域が破壊された場合に関しても、その破壊されたという事実を知ることは難しくなります。 "
    "そういった場合でも、MD5を使用することでファイルの内容が更新されていないかを確認することができます。\n",
    "\n",
    "このプログラムを使用するときの留意点は下記のとおりです。\n",
    "\n",
    "・2GBを超えるファイルにも対応しています。\n",
    "・ファイルの属性等のコピーは行いません。\n",
    "・ファイルが既に存在する場合は上書きされます。\n",
    "\n",
    "\n",
    "◆使用方法について\n",
    "\n",
    "dupsum コピー元ファイル名 コピー先ファイル名\n",
    "\n",
    "例: dupsum C:\\A.TXT C:\\B.TXT     : C:\\A.TXTをC:\\B.TXTにコピーします。\n",
    "\n",
    "\n",
    "◆出力情報のファイル名について\n",
    "\n",
    "出力されるMD5ファイル名は、下記の規則で出力されます。\n",
    "\n",
    "MD5ファイル名 ＝ コピー先ファイル名 + .md5\n",
    "\n",
    "\n",
    "◆コマンドの終了コードについて\n",
    "\n",
    "コピーが正常に終了した場合は 0、異常終了した場合は 1 を返します。\n",
    "\n",
    "\n",
    nullptr,
};

const char kSameNameError[] = "error: コピー元ファイル名と、コピー先ファイル名が同じです。\n";

void PrintSystemErrorText(const char* text, size_t length) {
  ConsoleText("error: ");
  ConsoleInserted(text, length);
}

void PrintHeaderSource(const char* name) {
  ConsoleText("コピー元: ");
  ConsoleInserted(name);
  ConsoleText("\n");
}

void PrintHeaderDestination(const char* name) {
  ConsoleText("コピー先: ");
  ConsoleInserted(name);
  ConsoleText("\n");
}

const char kVerifyError[] = "error: 書き込みに失敗しました。";

// "what it is about: NAME".
void PrintFailedFileName(const char* name) {
  ConsoleText("対象: ");
  ConsoleInserted(name);
  ConsoleText("\n");
}

const char kDigestFileSuffix[] = ".md5";
const char kDigestRule[] = "//\n";
const char kDigestTitle[] = "// " DUPSUM_TITLE "\n";
const char kDigestTimeLabel[] = "//    現在時刻: ";

void FormatDate(char* out, size_t size, const char* day, int dayOfMonth, const char* month,
                int year, int hour, int minute, int second) {
  snprintf(out, size, "%s, %d %s %04d %02d:%02d:%02d", day, dayOfMonth, month, year, hour, minute,
           second);
}

const char kFixedZone[] = " +0900";
const char* const kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void PrintReportSize(const char* groupedSize) {
  ConsoleNumbers("サイズ:     %s Byte(s)\n", groupedSize);
}

void PrintReportMd5(const char* hexDigest) { ConsoleNumbers("MD5:        %s\n", hexDigest); }

void PrintReportTime(double seconds, double hours) {
  ConsoleNumbers("処理時間:   %.3f 秒 (%.2f 時間)\n", seconds, hours);
}

void PrintReportRates(double perSecond, double perMinute, double perHour) {
  ConsoleNumbers("転送レート: %.3f MByte/秒   %.3f MByte/分   %.3f MByte/時間\n", perSecond,
                 perMinute, perHour);
}

// Where the read of the copy could not get past a cache that the command
// does not control (a FUSE or network file system, a loop device over a
// file read through the cache): "this copy was verified through the file
// system's cache; it was not verified by a read from the medium".
const char kReportThroughCacheOnly[] =
    "注意: このコピーはファイルシステムのキャッシュを通して確かめました。"
    "メディアからの読み出しでは確かめていません。\n";
const char kReportDone[] = "コピーを正常に完了しました。\n";

// The progress line: "コピー中: 1,048,576 / 4,194,304 Byte(s)  25.0%  12.500 MByte/秒  残り 0:00:03"
// ("copying", the bytes done and the total, the rate, "time left"), or
// "メディアから読み出し中: " ("reading from the medium") for the proof of the
// medium.
const char kProgressCopy[] = "コピー中: ";
const char kProgressMedium[] = "メディアから読み出し中: ";
const char kProgressGap[] = "  ";

void AppendProgressBytes(const char* done, const char* total, CnxString& out) {
  out.Append(done);
  if (total != nullptr) {
    out.Append(" / ");
    out.Append(total);
  }
  out.Append(" Byte(s)");
}

void AppendProgressPercent(double percent, CnxString& out) {
  char text[64];
  snprintf(text, sizeof text, "%.1f%%", percent);
  out.Append(text);
}

void AppendProgressRate(double rate, CnxString& out) {
  char text[64];
  snprintf(text, sizeof text, "%.3f MByte/秒", rate);
  out.Append(text);
}

void AppendProgressLeft(long long seconds, CnxString& out) {
  char text[64];
  if (seconds < 0) {
    snprintf(text, sizeof text, "残り -:--:--");
  } else {
    snprintf(text, sizeof text, "残り %lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
             seconds % 60);
  }
  out.Append(text);
}
