// Everything dupcheck prints: usage, the line of each file, the progress
// line and the summary.
#include <stdio.h>

#include "check/check.h"
#include "check/messages.h"
#include "foundation/number_text.h"
#include "foundation/system_error.h"
#include "platform/console.h"
#include "platform/syscalls.h"

namespace {

// The system's text as inserted text, its line break as the program's own,
// so that a terminal shows no control character of it.
void PrintSystemText(const CnxString& text) {
  const int n = CnxLengthBeforeLineBreak(text);
  ConsolePrintf("%.*s", n, text.GetString());
  ConsolePrintf(text.GetString() + n);
}

}  // namespace

void PrintCheckUsage() {
  ConsolePrintf(kCheckTitleLine);
  ConsolePrintf(kCheckMakerLine);
  for (const char* const* line = kCheckUsageText; *line != nullptr; ++line) ConsolePrintf(*line);
}

void PrintCheckHeader() {
  ConsolePrintf("\n");
  ConsolePrintf(kCheckTitleLine);
  ConsolePrintf("\n");
}

void PrintSystemErrorLine() {
  CnxString text;
  CnxGetSystemErrorText(text);
  ConsolePrintf("error: ");
  PrintSystemText(text);
}

void PrintDigestFileLine(const char* digestName) { ConsolePrintf(kDigestFileLine, digestName); }

void PrintCheckLine(CnxCheckResult result, const char* name, const CnxString& error) {
  switch (result) {
    case kCnxMatched:
      ConsolePrintf(kMatchedLine, name);
      break;
    case kCnxDiffers:
      ConsolePrintf(kDiffersLine, name);
      break;
    case kCnxUnreadable:
      ConsolePrintf(kUnreadableLine, name);
      ConsolePrintf(kNameSeparator);
      PrintSystemText(error);
      break;
    case kCnxMissing:
      ConsolePrintf(kMissingLine, name);
      break;
  }
}

void PrintBadLines(const char* digestName, int count) {
  ConsolePrintf(kBadLinesLine, count, digestName);
}

void PrintNotADigestFile(const char* digestName) { ConsolePrintf(kNotADigestLine, digestName); }

void PrintNoDigestFiles(const char* folder) { ConsolePrintf(kNoDigestFilesLine, folder); }

void PrintCheckSummary(const CnxCheckCounts& counts, unsigned elapsedMs) {
  const double seconds = static_cast<double>(elapsedMs) * 0.001;
  const double rate = static_cast<double>(counts.bytes) / seconds * (1.0 / 1048576.0);
  CnxString bytes;
  CnxFormatGroupedNumber(counts.bytes, bytes);
  ConsolePrintf("\n");
  ConsolePrintf(kSummaryChecked, counts.checked);
  ConsolePrintf(kSummaryMatched, counts.matched);
  ConsolePrintf(kSummaryDiffering, counts.differing);
  ConsolePrintf(kSummaryUnreadable, counts.unreadable);
  ConsolePrintf(kSummaryMissing, counts.missing);
  ConsolePrintf(kSummaryBytes, bytes.GetString());
  ConsolePrintf(kSummaryTime, seconds, seconds * (1.0 / 3600.0));
  ConsolePrintf(kSummaryRate, elapsedMs != 0 ? rate : 0.0);
  ConsolePrintf("\n");
  ConsolePrintf(counts.AllMatched() ? kSummaryAllMatched : kSummaryNotAllMatched);
}

// ---- The progress line -----------------------------------------------------

namespace {

const unsigned kProgressAfterMs = 1000;
const unsigned kProgressEveryMs = 250;

// Whether standard output shows a progress line.
int ShowsProgress() { return 0; }

void ShowProgress(int64_t done, int64_t size) {
  const int percent = size > 0 ? static_cast<int>(done * 100 / size) : 100;
  CnxString doneText, sizeText;
  CnxFormatGroupedNumber(done >> 20, doneText);
  CnxFormatGroupedNumber(size >> 20, sizeText);
  char lines[2][160];
  snprintf(lines[0], sizeof lines[0], kProgressLong, doneText.GetString(), sizeText.GetString(),
           percent);
  snprintf(lines[1], sizeof lines[1], kProgressShort, percent);
  (void)lines;
}

void EndProgress() {}

}  // namespace

CnxCheckProgress::CnxCheckProgress(int64_t size) : size(size), start(GetTickCount()) {}

CnxCheckProgress::~CnxCheckProgress() { End(); }

void CnxCheckProgress::Update(int64_t done) {
  if (!ShowsProgress()) return;
  const unsigned now = GetTickCount();
  if (now - start < kProgressAfterMs || (shown && now - last < kProgressEveryMs)) return;
  last = now;
  shown = true;
  ShowProgress(done, size);
}

void CnxCheckProgress::End() {
  if (!shown) return;
  shown = false;
  EndProgress();
}
