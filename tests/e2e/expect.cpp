// The texts and checks of the end-to-end tests: see expect.h.
#include "tests/e2e/expect.h"

#include <iconv.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <vector>

std::string Golden(const std::string& name) {
  const std::string path = std::string(DUPSUM_TEXTS_DIR) + "/" + name + ".txt";
  std::ifstream in(path, std::ios::binary);
  std::string text(std::istreambuf_iterator<char>(in), {});
  if (!in.good() && !in.eof()) text.clear();
  if (text.empty()) {
    // The texts are read before any test runs: without them none can.
    fprintf(stderr, "no golden text in %s\n", path.c_str());
    exit(2);
  }
  return name == "title" ? text : Replace(text, "{title}", Golden("title"));
}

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

// The completion report and the success line; each {number} is a number as
// printf writes it.
std::string ReportPattern(const std::string& groupedSize, const std::string& md5) {
  return Replace(Replace(Golden("report"), "{size}", groupedSize), "{md5}", md5) + Golden("done");
}

// Matches text against a pattern whose {number} stand for runs of printable
// ASCII without blanks; the runs go to fields in order.
const std::string kNumber = "{number}";

bool MatchFields(const std::string& text, const std::string& pattern,
                 std::vector<std::string>* fields) {
  fields->clear();
  size_t at = 0;
  size_t from = 0;
  for (;;) {
    const size_t mark = pattern.find(kNumber, from);
    const std::string literal =
        pattern.substr(from, mark == std::string::npos ? mark : mark - from);
    if (text.compare(at, literal.size(), literal) != 0) return false;
    at += literal.size();
    if (mark == std::string::npos) return at == text.size();
    const size_t start = at;
    while (at < text.size() && text[at] > ' ' && text[at] < 0x7F) ++at;
    if (at == start) return false;
    fields->push_back(text.substr(start, at - start));
    from = mark + kNumber.size();
  }
}

// The date text of the digest file for a moment, in local time (the zone
// that follows it is the golden text's).
std::string DateText(time_t t) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  struct tm local;
  if (localtime_r(&t, &local) == nullptr) return "(no local time)";
  char text[64];
  snprintf(text, sizeof text, "%s, %d %s %04d %02d:%02d:%02d", kDays[local.tm_wday],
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
// the run; destinationBytes is the name as the command has it.
void ExpectDigestText(const std::string& content, const std::string& md5,
                      const std::string& destinationBytes, const Outcome& run) {
  const std::string text = Sjis(Golden("digest_file"));
  const size_t dateAt = text.find("{date}");
  ASSERT_NE(std::string::npos, dateAt) << "the digest file's golden text has no {date}";
  const std::string head = text.substr(0, dateAt);
  const std::string tail =
      Replace(Replace(text.substr(dateAt + 6), "{md5}", md5), "{destination}", destinationBytes);
  ASSERT_GE(content.size(), head.size() + tail.size()) << Readable(content);
  ASSERT_TRUE(SameText(head, content.substr(0, head.size())));
  ASSERT_TRUE(SameText(tail, content.substr(content.size() - tail.size())));
  const std::string date = content.substr(head.size(), content.size() - head.size() - tail.size());
  bool inRun = false;
  for (time_t t = run.started - 1; t <= run.ended + 1 && !inRun; ++t) inRun = date == DateText(t);
  EXPECT_TRUE(inRun) << "date line \"" << date << "\", run from " << DateText(run.started) << " to "
                     << DateText(run.ended);
}

// The header and the completion report, the names as the command has them.
void ExpectReportOf(const Outcome& run, const std::string& sourceBytes,
                    const std::string& destinationBytes, const std::string& groupedSize,
                    const std::string& md5, long long size) {
  std::vector<std::string> fields;
  const std::string report = Console(Golden("header") + ReportPattern(groupedSize, md5));
  const std::string pattern =
      Replace(Replace(report, "{source}", sourceBytes), "{destination}", destinationBytes);
  EXPECT_TRUE(MatchFields(run.out, pattern, &fields))
      << "output:" << Readable(run.out) << "expected:" << Readable(pattern);
  if (!fields.empty()) ExpectReportNumbers(fields, size);
}

// A successful copy, the names as the command has them; md5sum's check when
// asked for.
void ExpectCopiedOf(const Sandbox& box, const Outcome& run, const std::string& source,
                    const std::string& destination, const std::string& sourceBytes,
                    const std::string& destinationBytes, const std::string& groupedSize,
                    bool md5sumCheck) {
  EXPECT_EQ(0, run.exitCode);
  EXPECT_EQ("", run.err);
  const std::string sourcePath = box.Host(source);
  const std::string destinationPath = box.Host(destination);
  EXPECT_TRUE(SameContent(sourcePath, destinationPath)) << destinationPath;
  const std::string md5 = Md5sum(sourcePath);
  ExpectReportOf(run, sourceBytes, destinationBytes, groupedSize, md5, SizeOf(sourcePath));
  ASSERT_TRUE(Exists(destinationPath + ".md5")) << destinationPath << ".md5";
  ExpectDigestText(Contents(destinationPath + ".md5"), md5, destinationBytes, run);
  ExpectNoNewFileLeft(destinationPath.substr(0, destinationPath.rfind('/')));
  if (md5sumCheck) ExpectMd5sumCheck(box, destination);
}

// The line of a failed system call after what was printed first: the code
// exactly, natively the host's text for errnoValue, under wine any one-line
// text; then last, the bytes after it.
void ExpectSystemErrorAfter(const Outcome& run, const std::string& first, unsigned code,
                            int errnoValue, const std::string& last = "") {
  EXPECT_EQ(1, run.exitCode);
  EXPECT_EQ("", run.err);
  const std::string line = Sjis(Golden("system_error"));
  const std::string head = first + Replace(line.substr(0, line.find("{text}")), "{code}", Hex8(code));
  ASSERT_TRUE(SameText(head, run.out.substr(0, head.size()))) << "output:" << Readable(run.out);
  ASSERT_GE(run.out.size(), head.size() + last.size()) << "output:" << Readable(run.out);
  const std::string tail = run.out.substr(run.out.size() - last.size());
  ASSERT_TRUE(SameText(last, tail)) << "output:" << Readable(run.out);
  const std::string text = run.out.substr(head.size(), run.out.size() - last.size() - head.size());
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

}  // namespace

std::string Encode(const std::string& utf8, const char* charset) {
  bool ok;
  std::string out = Iconv(utf8, charset, "UTF-8", &ok);
  if (!ok) ADD_FAILURE() << "iconv cannot convert to " << charset << ": " << utf8;
  return out;
}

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

const std::string kTitle = Golden("title");
const std::string kUsage = Golden("usage");
const std::string kSameName = Golden("same_name");
const std::string kMismatch = Golden("mismatch");

std::string Header(const std::string& source, const std::string& destination) {
  return Replace(Replace(Golden("header"), "{source}", source), "{destination}", destination);
}

void ExpectDigestFile(const std::string& path, const std::string& md5,
                      const std::string& destination, const Outcome& run) {
  ASSERT_TRUE(Exists(path)) << path;
  ExpectDigestText(Contents(path), md5, Sjis(destination), run);
}

void ExpectReport(const Outcome& run, const std::string& source, const std::string& destination,
                  const std::string& groupedSize, const std::string& md5, long long size) {
  ExpectReportOf(run, Sjis(source), Sjis(destination), groupedSize, md5, size);
}

void ExpectMd5sumCheck(const Sandbox& box, const std::string& destination) {
  const Outcome check = Spawn({"md5sum", "-c", destination + ".md5"}, box.Dir());
  EXPECT_EQ(0, check.exitCode) << check.out << check.err;
  EXPECT_EQ(destination + ": OK\n", check.out);
}

void ExpectCopied(const Sandbox& box, const Outcome& run, const std::string& source,
                  const std::string& destination, const std::string& groupedSize) {
  // md5sum takes host names only.
  ExpectCopiedOf(box, run, source, destination, Sjis(source), Sjis(destination), groupedSize,
                 destination.compare(0, 3, "Z:\\") != 0);
}

void ExpectCopiedAs(const Sandbox& box, const Outcome& run, const std::string& source,
                    const std::string& destination, const std::string& sourceBytes,
                    const std::string& destinationBytes, const std::string& groupedSize) {
  ExpectCopiedOf(box, run, source, destination, sourceBytes, destinationBytes, groupedSize, false);
}

void ExpectNoNewFileLeft(const std::string& folder) {
  for (const std::string& name : Listing(folder)) {
    EXPECT_EQ(std::string::npos, name.find(".dupsum-")) << "left in " << folder << ": " << name;
  }
}

void ExpectSystemError(const Outcome& run, const std::string& source,
                       const std::string& destination, unsigned code, int errnoValue,
                       const std::string& failedFileName) {
  // The name's bytes as typed, in the golden text's Shift_JIS.
  std::string last;
  if (!failedFileName.empty()) {
    const std::string text = Console(Golden("failed_file_name"));
    last = Replace(text, "{file}", failedFileName);
  }
  ExpectSystemErrorAfter(run, Console(Header(source, destination)), code, errnoValue, last);
}

void ExpectSystemErrorOnly(const Outcome& run, unsigned code, int errnoValue) {
  ExpectSystemErrorAfter(run, "", code, errnoValue);
}

void ExpectNotSupported(const Outcome& run, const std::string& source,
                        const std::string& destination, const std::string& failedFileName) {
  ExpectSystemError(run, source, destination, 0x32, EOPNOTSUPP, failedFileName);
}
