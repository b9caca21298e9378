// Everything dupcheck prints: usage, the line of each file, the progress
// line and the summary.
#include "check/check.h"
#include "check/messages.h"
#include "foundation/number_text.h"
#include "foundation/system_error.h"
#include "platform/console.h"
#include "platform/syscalls.h"

// Wording comes from messages.cpp; the code here picks the text that fits a result, splits system
// error text at its line break and works out the summary's figures. A run prints the header, then
// result lines as files are checked, then the summary; without arguments the usage is printed
// instead. While a file is being hashed, a CnxCheckProgress object redraws one console line, which
// has to be ended before that file's result is printed.
void PrintCheckUsage() {
  ConsoleText(kCheckTitleLine);
  ConsoleText(kCheckMakerLine);
  for (const char* const* line = kCheckUsageText; *line != nullptr; ++line) ConsoleText(*line);
}

void PrintCheckHeader() {
  ConsoleText("\n");
  ConsoleText(kCheckTitleLine);
  ConsoleText("\n");
}

// Call this before anything else can change the last error, since the text is fetched from it
// here.
void PrintSystemErrorLine() {
  CnxString text;
  CnxGetSystemErrorText(text);
  // The system's line break is printed as the program's own text: on a
  // terminal the control characters of inserted text are shown as '?'.
  const int n = CnxLengthBeforeLineBreak(text);
  ConsoleText("error: ");
  ConsoleInserted(text.GetString(), static_cast<size_t>(n));
  ConsoleText(text.GetString() + n);
}

// error is read for kCnxUnreadable alone; for the other results it may be empty.
void PrintCheckLine(CnxCheckResult result, const char* name, const CnxString& error) {
  switch (result) {
    case kCnxMatched:
      PrintMatchedLine(name);
      break;
    case kCnxDiffers:
      PrintDiffersLine(name);
      break;
    case kCnxUnreadable: {
      const int n = CnxLengthBeforeLineBreak(error);
      PrintUnreadableLine(name, error.GetString(), static_cast<size_t>(n));
      ConsoleText(error.GetString() + n);
      break;
    }
    case kCnxMissing:
      PrintMissingLine(name);
      break;
    case kCnxNotAFile:
      PrintNotAFileLine(name);
      break;
  }
}

void PrintThroughCacheNote() { ConsoleText(kThroughCacheNote); }

void PrintBadLines(const char* digestName, int count) { PrintBadLinesLine(count, digestName); }

void PrintNotADigestFile(const char* digestName) { PrintNotADigestLine(digestName); }

void PrintStandardOutputNote(const char* digestName) { PrintStandardOutputLine(digestName); }

void PrintNoDigestFiles(const char* folder) { PrintNoDigestFilesLine(folder); }

void PrintCheckSummary(const CnxCheckCounts& counts, unsigned elapsedMs) {
  const double seconds = static_cast<double>(elapsedMs) * 0.001;
  // 10485760 bytes in 2000 ms give 5.0. With elapsedMs 0 the quotient is no finite number, so 0.0
  // is printed in its place below.
  const double rate = static_cast<double>(counts.bytes) / seconds * (1.0 / 1048576.0);
  CnxString bytes;
  CnxFormatGroupedNumber(counts.bytes, bytes);
  ConsoleText("\n");
  PrintSummaryCounts(counts.checked, counts.matched, counts.differing, counts.unreadable,
                     counts.missing);
  PrintSummaryBytes(bytes.GetString());
  PrintSummaryTime(seconds, seconds * (1.0 / 3600.0));
  PrintSummaryRate(elapsedMs != 0 ? rate : 0.0);
  ConsoleText("\n");
  if (counts.throughCache > 0) PrintSummaryThroughCache(counts.throughCache);
  ConsoleText(counts.AllMatched() ? kSummaryAllMatched : kSummaryNotAllMatched);
}

// ---- The progress line -----------------------------------------------------

namespace {

// A file this large takes a second or more even from a fast disk.
const int64_t kLargeFile = 64 << 20;
const unsigned kProgressEveryMs = 250;  // at most four a second

void ShowProgress(int64_t done, int64_t size) {
  // Rounded down, so 100 is not shown while done is below size: 150 MiB of 200 MiB gives 75.
  const int percent = size > 0 ? static_cast<int>(done * 100 / size) : 100;
  CnxString doneText, sizeText;
  CnxFormatGroupedNumber(done >> 20, doneText);
  CnxFormatGroupedNumber(size >> 20, sizeText);
  char forms[2][128];
  FormatProgressLong(forms[0], sizeof forms[0], doneText.GetString(), sizeText.GetString(),
                     percent);
  FormatProgressShort(forms[1], sizeof forms[1], percent);
  const char* const shown[] = {forms[0], forms[1]};
  ConsoleProgress(shown, 2);
}

}  // namespace

CnxCheckProgress::CnxCheckProgress(int64_t size) : size(size) {}

// Covers the early return after a failed read, where the caller goes on to print the error line.
CnxCheckProgress::~CnxCheckProgress() { End(); }

void CnxCheckProgress::Update(int64_t done) {
  if (size < kLargeFile || !ConsoleShowsProgress()) return;
  const unsigned now = CNX_SYSCALL(GetTickCount)();
  // The first update is shown at once, as last holds no time yet. Unsigned subtraction stays right
  // when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32 ms.
  if (shown && now - last < kProgressEveryMs) return;
  last = now;
  shown = true;
  ShowProgress(done, size);
}

// Clearing shown makes a second call harmless: the destructor runs after an explicit End too.
void CnxCheckProgress::End() {
  if (!shown) return;
  shown = false;
  ConsoleEndProgress();
}
