// The digest file: DESTINATION.md5, a commented header with the title and
// the local time, then the digest and the destination name, LF line ends.
#include <stdio.h>
#include <string.h>

#include "foundation/file.h"
#include "tool/messages.h"
#include "tool/tool.h"

CnxTime::CnxTime() : t(time(nullptr)), broken() { Update(); }

struct tm* CnxTime::Update() {
  struct tm* local = localtime(&t);
  if (local != nullptr) {
    broken = *local;
    text.Set(asctime(&broken));
    const int length = text.GetLength();
    if (length > 0) text.GetString()[length - 1] = '\0';  // asctime's line feed
  }
  return local;
}

void FormatDigestDate(const struct tm& local, CnxString& out) {
  const int wday = local.tm_wday >= 0 && local.tm_wday < 7 ? local.tm_wday : 0;
  const int mon = local.tm_mon >= 0 && local.tm_mon < 12 ? local.tm_mon : 0;
  char text[96];
  FormatDate(text, sizeof text, kDayNames[wday], local.tm_mday, kMonthNames[mon],
             local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
  out.Set(text);
  // The zone is written as it always was, whatever the machine's zone.
  out.Append(kFixedZone);
}

namespace {

void WritePiece(CnxWinWritableFile& writer, const char* piece) {
  // A failed piece sets the writer's error flag; the rest are still tried.
  writer.Write(piece, static_cast<int>(strlen(piece)));
}

// A name with a line feed or a carriage return in it would end the line, or
// be cut at its end, by every reader: such a line takes md5sum's escaped
// form, a backslash before the digest and "\\", "\n" and "\r" in the name,
// which md5sum -c and dupcheck read back. Every other name is written as it
// was typed.
bool NeedsEscapes(const char* name) { return strpbrk(name, "\n\r") != nullptr; }

void Escape(const char* name, CnxString& out) {
  out.Set("");
  for (const char* c = name; *c != '\0'; ++c) {
    switch (*c) {
      case '\\':
        out.Append("\\\\");
        break;
      case '\n':
        out.Append("\\n");
        break;
      case '\r':
        out.Append("\\r");
        break;
      default: {
        const char one[2] = {*c, '\0'};
        out.Append(one);
      }
    }
  }
}

}  // namespace

int WriteDigestText(CnxWinWritableFile& writer, const char* destination, const char* hexDigest) {
  CnxTime now;  // taken as the digest file is begun, after the copy

  const struct tm* local = localtime(&now.t);
  CnxString date;
  FormatDigestDate(local != nullptr ? *local : now.broken, date);

  WritePiece(writer, kDigestRule);
  WritePiece(writer, kDigestTitle);
  WritePiece(writer, kDigestRule);
  WritePiece(writer, kDigestTimeLabel);
  WritePiece(writer, date.GetString());
  WritePiece(writer, "\n");
  WritePiece(writer, kDigestRule);
  WritePiece(writer, "\n");
  CnxString escaped;
  const char* name = destination;
  if (NeedsEscapes(destination)) {
    Escape(destination, escaped);
    name = escaped.GetString();
    WritePiece(writer, "\\");
  }
  WritePiece(writer, hexDigest);
  WritePiece(writer, " ");
  WritePiece(writer, name);
  WritePiece(writer, "\n");
  if (writer.HasError()) return 0;
  return writer.Flush();
}

void AppendDigestHeader(CnxString& out) {
  CnxTime now;
  CnxString date;
  FormatDigestDate(now.broken, date);
  out.Append(kDigestRule).Append(kDigestTitle).Append(kDigestRule).Append(kDigestTimeLabel);
  out.Append(date.GetString()).Append("\n").Append(kDigestRule).Append("\n");
}

void AppendDigestLine(const char* name, const char* hexDigest, CnxString& out) {
  if (NeedsEscapes(name)) {
    CnxString escaped;
    Escape(name, escaped);
    out.Append("\\").Append(hexDigest).Append(" ").Append(escaped.GetString()).Append("\n");
  } else {
    out.Append(hexDigest).Append(" ").Append(name).Append("\n");
  }
}
