// Every text of duptree, in one place. This file is UTF-8; the build
// compiles its literals to Shift_JIS (code page 932), the bytes the program
// prints. None of these texts has a Shift_JIS trail byte of 0x5C.
#include "tree/messages.h"

#include "foundation/cnx_string.h"
#include "platform/console.h"

const char kTreeTitleLine[] = "Duptree [Version " DUPTREE_VERSION "]\n";
const char kTreeMakerLine[] =
    "作成: dupsum 開発チーム  フォルダをファイルごとに読み戻して確かめながらコピーし、MD5の一覧を記録します。\n";

const char* const kTreeUsageText[] = {
    "\n",
    "このプログラムは、フォルダの中のファイルを dupsum と同じ方法でコピーするコマンドラインツールです。"
    "書き込んだ内容を読み戻して確かめ、コピーをメディアから読み出して確かめてから置き換えます。"
    "すべてのファイルのMD5は、コピー先フォルダの横の一覧に記録します。\n",
    "\n",
    "このプログラムを使用するときの留意点は下記のとおりです。\n",
    "\n",
    "・コピー先フォルダがなければ作成します。\n",
    "・シンボリックリンクはリンクとしてコピーします。フォルダへのリンクはたどりません。\n",
    "・通常のファイル、フォルダ、リンク以外のもの (FIFO やデバイスなど) はコピーしません。\n",
    "・コピーできなかったファイルは、前のコピーのまま残ります。\n",
    "\n",
    "\n",
    "◆使用方法について\n",
    "\n",
    "duptree コピー元フォルダ名 コピー先フォルダ名\n",
    "\n",
    "例: duptree C:\\PHOTOS D:\\ARCHIVE\\PHOTOS     : C:\\PHOTOSの中身をD:\\ARCHIVE\\PHOTOSにコピーします。\n",
    "\n",
    "\n",
    "◆出力情報のファイル名について\n",
    "\n",
    "MD5ファイル名 ＝ コピー先フォルダ名 + .md5\n",
    "\n",
    "dupcheck MD5ファイル名、または一覧のあるフォルダで md5sum -c MD5ファイル名 で確認できます。\n",
    "\n",
    "\n",
    "◆コマンドの終了コードについて\n",
    "\n",
    "すべてのファイルのコピーが正常に終了した場合は 0、それ以外の場合は 1 を返します。\n",
    "\n",
    "\n",
    nullptr,
};

void PrintTreeHeader(const char* source, const char* destination, const char* list) {
  ConsoleText("コピー元フォルダ: ");
  ConsoleInserted(source);
  ConsoleText("\n");
  ConsoleText("コピー先フォルダ: ");
  ConsoleInserted(destination);
  ConsoleText("\n");
  ConsoleText("MD5ファイル:      ");
  ConsoleInserted(list);
  ConsoleText("\n");
}

const char kSourceNoFolder[] = "error: コピー元がフォルダではありません。\n";
const char kDestinationNoFolder[] = "error: コピー先がフォルダではありません。\n";
const char kDestinationUnnamed[] = "error: コピー先フォルダには名前を付けてください。\n";
const char kDestinationInSource[] = "error: コピー先がコピー元のフォルダの中にあります。\n";
const char kListNoFile[] = "error: MD5ファイルが通常のファイルではありません。\n";
const char kListInSource[] = "error: MD5ファイルがコピー元のフォルダの中にあります。\n";

void PrintFileFailed(const char* name) {
  ConsoleText("失敗: ");
  ConsoleInserted(name);
  ConsoleText("\n");
}

void PrintFileSkipped(const char* name) {
  ConsoleText("スキップ: ");
  ConsoleInserted(name);
  ConsoleText("\n");
}

const char kSkippedKind[] = "通常のファイルではないため、コピーしません。\n";
const char kFileMismatch[] = "error: 書き込みに失敗しました。読み戻した内容が一致しません。\n";

void PrintTreeCounts(const char* copied, const char* bytes, const char* links,
                     const char* skipped, const char* failed) {
  ConsoleNumbers("コピーしたファイル: %s 個\n", copied);
  ConsoleNumbers("サイズ:     %s Byte(s)\n", bytes);
  ConsoleNumbers("リンク:     %s 個\n", links);
  ConsoleNumbers("スキップ:   %s 個\n", skipped);
  ConsoleNumbers("失敗:       %s 個\n", failed);
}

// The cache note's words, for a count of files: "N files were verified
// through the file system's cache; they were not verified by a read from
// the medium".
void PrintTreeThroughCache(const char* count) {
  ConsoleNumbers(
      "注意: %s 個のファイルはファイルシステムのキャッシュを通して確かめました。"
      "メディアからの読み出しでは確かめていません。\n",
      count);
}

const char kTreeDone[] = "すべてのファイルのコピーを正常に完了しました。\n";
const char kTreeNotDone[] = "コピーできなかったファイルがあります。\n";

void AppendProgressFiles(const char* done, const char* total, CnxString& out) {
  out.Append("ファイル ");
  out.Append(done);
  out.Append(" / ");
  out.Append(total);
}
