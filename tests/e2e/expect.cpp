// The texts and checks of the end-to-end tests: see expect.h.
#include "tests/e2e/expect.h"

#include <iconv.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

std::string Iconv(const std::string& text, const char* to, const char* from, bool* ok) {
  *ok = false;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string();
  std::string out;
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  *ok = true;
  while (inLeft > 0) {
    char buffer[4096];
    char* o = buffer;
    size_t oLeft = sizeof buffer;
    const size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    out.append(buffer, static_cast<size_t>(o - buffer));
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      *ok = false;
      break;
    }
  }
  iconv_close(cd);
  return out;
}

std::string Hex8(unsigned code) {
  char text[16];
  snprintf(text, sizeof text, "0x%08X", code);
  return text;
}

// The completion report; each {F} is a number as printf writes it.
std::string ReportPattern(const std::string& groupedSize, const std::string& md5) {
  return "\nサイズ:     " + groupedSize + " Byte(s)\n" + "MD5:        " + md5 + "\n" +
         "処理時間:   {F} 秒 ({F} 時間)\n"
         "転送レート: {F} MByte/秒   {F} MByte/分   {F} MByte/時間\n"
         "\n"
         "コピーを正常に完了しました。\n";
}

// Matches text against a pattern whose {F} stand for runs of printable ASCII
// without blanks; the runs go to fields in order.
bool MatchFields(const std::string& text, const std::string& pattern,
                 std::vector<std::string>* fields) {
  fields->clear();
  size_t at = 0;
  size_t from = 0;
  for (;;) {
    const size_t mark = pattern.find("{F}", from);
    const std::string literal =
        pattern.substr(from, mark == std::string::npos ? mark : mark - from);
    if (text.compare(at, literal.size(), literal) != 0) return false;
    at += literal.size();
    if (mark == std::string::npos) return at == text.size();
    const size_t start = at;
    while (at < text.size() && text[at] > ' ' && text[at] < 0x7F) ++at;
    if (at == start) return false;
    fields->push_back(text.substr(start, at - start));
    from = mark + 3;
  }
}

// The date text of the digest file for a moment, in local time.
std::string DateText(time_t t) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  struct tm local;
  if (localtime_r(&t, &local) == nullptr) return "(no local time)";
  char text[64];
  snprintf(text, sizeof text, "%s, %d %s %04d %02d:%02d:%02d +0900", kDays[local.tm_wday],
           local.tm_mday, kMonths[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min,
           local.tm_sec);
  return text;
}

// Digits, a point and the given number of decimals, as %.Nf prints a
// finite value that is not negative.
bool IsFixed(const std::string& text, size_t decimals) {
  const size_t point = text.find('.');
  if (point == 0 || point == std::string::npos || text.size() != point + 1 + decimals) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i != point && (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

// The numbers of the report: the time in seconds and hours, and the rates
// the formula gives for the printed (millisecond) time.
void ExpectReportNumbers(const std::vector<std::string>& fields, long long size) {
  ASSERT_EQ(5u, fields.size());
  ASSERT_TRUE(IsFixed(fields[0], 3)) << "seconds: " << fields[0];
  EXPECT_TRUE(IsFixed(fields[1], 2)) << "hours: " << fields[1];
  const double seconds = atof(fields[0].c_str());
  EXPECT_NEAR(seconds / 3600, atof(fields[1].c_str()), 0.0051) << "hours: " << fields[1];
  const long long ms = llround(seconds * 1000);
  if (ms == 0) return;  // rates of a division by zero: whatever printf makes of them
  const double rate = static_cast<double>(size) / (ms * 0.001) / 1048576;
  const double factors[] = {1, 60, 3600};
  for (int i = 0; i < 3; ++i) {
    const std::string& field = fields[2 + i];
    ASSERT_TRUE(IsFixed(field, 3)) << "rate: " << field;
    const double expected = rate * factors[i];
    EXPECT_NEAR(expected, atof(field.c_str()), 0.0005 + expected * 1e-12) << "rate #" << i;
  }
}

// The digest file's text, byte for byte, with its date line taken during
// the run.
void ExpectDigestText(const std::string& content, const std::string& md5,
                      const std::string& destination, const Outcome& run) {
  const std::string head = Sjis("//\n// " + kTitle + "\n//\n//    現在時刻: ");
  const std::string tail = "\n//\n\n" + md5 + " " + Sjis(destination) + "\n";
  ASSERT_GE(content.size(), head.size() + tail.size()) << Readable(content);
  ASSERT_TRUE(SameText(head, content.substr(0, head.size())));
  ASSERT_TRUE(SameText(tail, content.substr(content.size() - tail.size())));
  const std::string date = content.substr(head.size(), content.size() - head.size() - tail.size());
  bool inRun = false;
  for (time_t t = run.started - 1; t <= run.ended + 1 && !inRun; ++t) inRun = date == DateText(t);
  EXPECT_TRUE(inRun) << "date line \"" << date << "\", run from " << DateText(run.started) << " to "
                     << DateText(run.ended);
}

}  // namespace

std::string Sjis(const std::string& utf8) {
  bool ok;
  std::string out = Iconv(utf8, "CP932", "UTF-8", &ok);
  if (!ok) ADD_FAILURE() << "iconv cannot convert to CP932: " << utf8;
  return out;
}

std::string Console(const std::string& utf8) {
  const std::string bytes = Sjis(utf8);
  return UnderWine() ? Replace(bytes, "\n", "\r\n") : bytes;
}

std::string Readable(const std::string& sjis) {
  bool ok;
  std::string text = Iconv(sjis, "UTF-8", "CP932", &ok);
  if (!ok) text = sjis;
  return "\n" + Replace(text, "\r", "\\r");
}

testing::AssertionResult SameText(const std::string& expected, const std::string& actual) {
  if (expected == actual) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "expected:" << Readable(expected) << "\nactual:" << Readable(actual) << "\n"
         << Difference(expected, actual);
}

const std::string kTitle = "Dupsum [Version 0.00.2 : Jan 28 2006]";

// clang-format off
const std::string kUsage =
    kTitle + "\n" +
    "作成: dupsum 開発チーム  書き込んだ内容を読み戻して確かめながらコピーし、MD5を記録します。\n"
    "\n"
    "このプログラムはファイルをコピーすると同時に、ファイルのMD5を生成するコマンドラインツールです。"
    "MD5は主にファイルを長期保存するときにデータが破壊されていなかを確認する場合や、"
    "更新されていなかを確認する場合に使用します。\n"
    "\n"
    "ファイルの更新を確認する方法として、ファイルの最終更新日時を使用する方法がありますが、"
    "ユーザーが自由に最終更新日時を変更できるため確実な方法ではありません。 "
    "また、HDDの記憶領域が破壊された場合に関しても、その破壊されたという事実を知ることは難しくなります。 "
    "そういった場合でも、MD5を使用することでファイルの内容が更新されていないかを確認することができます。\n"
    "\n"
    "このプログラムを使用するときの留意点は下記のとおりです。\n"
    "\n"
    "・2GBを超えるファイルにも対応しています。\n"
    "・ファイルの属性等のコピーは行いません。\n"
    "・ファイルが既に存在する場合は上書きされます。\n"
    "\n\n"
    "◆使用方法について\n"
    "\n"
    "dupsum コピー元ファイル名 コピー先ファイル名\n"
    "\n"
    "例: dupsum C:\\A.TXT C:\\B.TXT     : C:\\A.TXTをC:\\B.TXTにコピーします。\n"
    "\n\n"
    "◆出力情報のファイル名について\n"
    "\n"
    "出力されるMD5ファイル名は、下記の規則で出力されます。\n"
    "\n"
    "MD5ファイル名 ＝ コピー先ファイル名 + .md5\n"
    "\n\n"
    "◆コマンドの終了コードについて\n"
    "\n"
    "コピーが正常に終了した場合は 0、異常終了した場合は 1 を返します。\n"
    "\n\n";
// clang-format on

const std::string kSameName = "error: コピー元ファイル名と、コピー先ファイル名が同じです。\n";
const std::string kMismatch = "error: 書き込みに失敗しました。";

std::string Header(const std::string& source, const std::string& destination) {
  return "\n" + kTitle + "\n\nコピー元: " + source + "\nコピー先: " + destination + "\n";
}

void ExpectDigestFile(const std::string& path, const std::string& md5,
                      const std::string& destination, const Outcome& run) {
  ASSERT_TRUE(Exists(path)) << path;
  ExpectDigestText(Contents(path), md5, destination, run);
}

void ExpectReport(const Outcome& run, const std::string& source, const std::string& destination,
                  const std::string& groupedSize, const std::string& md5, long long size) {
  std::vector<std::string> fields;
  const std::string pattern =
      Console(Header(source, destination) + ReportPattern(groupedSize, md5));
  EXPECT_TRUE(MatchFields(run.out, pattern, &fields))
      << "output:" << Readable(run.out) << "expected:" << Readable(pattern);
  if (!fields.empty()) ExpectReportNumbers(fields, size);
}

void ExpectMd5sumCheck(const Sandbox& box, const std::string& destination) {
  const Outcome check = Spawn({"md5sum", "-c", destination + ".md5"}, box.Dir());
  EXPECT_EQ(0, check.exitCode) << check.out << check.err;
  EXPECT_EQ(destination + ": OK\n", check.out);
}

void ExpectCopied(const Sandbox& box, const Outcome& run, const std::string& source,
                  const std::string& destination, const std::string& groupedSize) {
  EXPECT_EQ(0, run.exitCode);
  EXPECT_EQ("", run.err);
  const std::string sourcePath = box.Host(source);
  const std::string destinationPath = box.Host(destination);
  EXPECT_TRUE(SameContent(sourcePath, destinationPath)) << destinationPath;
  const std::string md5 = Md5sum(sourcePath);
  ExpectReport(run, source, destination, groupedSize, md5, SizeOf(sourcePath));
  ExpectDigestFile(destinationPath + ".md5", md5, destination, run);
  ExpectNoNewFileLeft(destinationPath.substr(0, destinationPath.rfind('/')));
  if (destination.compare(0, 3, "Z:\\") != 0) {  // md5sum takes host names only
    ExpectMd5sumCheck(box, destination);
  }
}

void ExpectNoNewFileLeft(const std::string& folder) {
  for (const std::string& name : Listing(folder)) {
    EXPECT_EQ(std::string::npos, name.find(".dupsum-")) << "left in " << folder << ": " << name;
  }
}

void ExpectSystemError(const Outcome& run, const std::string& source,
                       const std::string& destination, unsigned code, int errnoValue) {
  EXPECT_EQ(1, run.exitCode);
  EXPECT_EQ("", run.err);
  const std::string head = Console(Header(source, destination)) + "error: [" + Hex8(code) + "] ";
  ASSERT_TRUE(SameText(head, run.out.substr(0, head.size()))) << "output:" << Readable(run.out);
  const std::string text = run.out.substr(head.size());
  if (!UnderWine()) {
    EXPECT_EQ(std::string(strerror(errnoValue)) + "\n", text);
  } else {
    // Wine's own text ends in CR LF, which text mode may make CR CR LF.
    const size_t end = text.find_first_of("\r\n");
    const bool oneLine = end != std::string::npos && end > 0 && text.find_first_not_of(' ') < end &&
                         text.find_first_not_of('\r', end) == text.size() - 1 &&
                         text.back() == '\n';
    EXPECT_TRUE(oneLine) << Readable(text);
  }
}

void ExpectNotSupported(const Outcome& run, const std::string& source,
                        const std::string& destination) {
  ExpectSystemError(run, source, destination, 0x32, EOPNOTSUPP);
}
