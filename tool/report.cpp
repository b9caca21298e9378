// The completion report and its grouped decimal numbers.
#include <stdio.h>

#include "foundation/number_text.h"
#include "platform/console.h"
#include "platform/win32.h"
#include "tool/messages.h"
#include "tool/tool.h"

void FormatGroupedNumber(int64_t value, CnxString& out) { CnxFormatGroupedNumber(value, out); }

void PrintCompletionReport(int64_t totalBytes, const char* hexDigest, unsigned elapsedMs,
                           int throughCacheOnly) {
  const double seconds = static_cast<double>(elapsedMs) * 0.001;
  // MByte per second, one MByte being 2^20 bytes. With 0 ms this is what
  // the division makes of it (infinity, or not-a-number for no bytes).
  const double rate = static_cast<double>(totalBytes) / seconds * (1.0 / 1048576.0);
  CnxString size;
  FormatGroupedNumber(totalBytes, size);

  ConsoleText("\n");
  PrintReportSize(size.GetString());
  PrintReportMd5(hexDigest);
  PrintReportTime(seconds, seconds * (1.0 / 3600.0));
  PrintReportRates(rate, rate * 60.0, rate * 3600.0);
  ConsoleText("\n");
  if (throughCacheOnly) ConsoleText(kReportThroughCacheOnly);
  ConsoleText(kReportDone);
}
