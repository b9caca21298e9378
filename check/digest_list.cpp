// Digest files as dupsum and md5sum write them, and which file each entry
// stands for.
#include <string.h>

#include "check/check.h"
#include "foundation/file.h"
#include "platform/paths.h"

const char kDupsumDigestTitle[] = "// Dupsum [Version 0.00.2 : Jan 28 2006]";

namespace {

const size_t kHexDigits = 32;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// md5sum's escapes, as its escaped lines carry them; false for any other.
bool Unescape(const char* text, size_t length, std::string* out) {
  out->clear();
  for (size_t i = 0; i < length; ++i) {
    if (text[i] != '\\') {
      out->push_back(text[i]);
      continue;
    }
    if (++i == length) return false;
    switch (text[i]) {
      case '\\':
        out->push_back('\\');
        break;
      case 'n':
        out->push_back('\n');
        break;
      case 'r':
        out->push_back('\r');
        break;
      default:
        return false;
    }
  }
  return true;
}

// The 32 digits at line, lower-cased into *hex; false when they are not.
bool ReadHex(const char* line, size_t length, std::string* hex) {
  if (length < kHexDigits) return false;
  hex->clear();
  for (size_t i = 0; i < kHexDigits; ++i) {
    const int value = HexValue(line[i]);
    if (value < 0) return false;
    hex->push_back("0123456789abcdef"[value]);
  }
  return true;
}

// The name of an entry, its escapes undone where the line is escaped; a
// name that is empty or holds a NUL byte is no file's (a digest file whose
// tail the medium lost reads back as zeros, and a name cut at the NUL would
// be another file's).
bool ReadName(const char* text, size_t length, bool escaped, std::string* name) {
  if (length == 0) return false;
  if (escaped) {
    if (!Unescape(text, length, name)) return false;
  } else {
    name->assign(text, length);
  }
  return name->find('\0') == std::string::npos;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

CnxDigestLine ParseDigestLine(const char* line, size_t length, CnxDigestEntry* entry,
                              CnxDigestFormat format) {
  const bool exact = format == kCnxDupsumLines;
  if (!exact && length > 0 && line[length - 1] == '\r') --length;
  if (length == 0 || (length >= 2 && line[0] == '/' && line[1] == '/')) return kCnxCommentLine;
  size_t at = 0;
  if (!exact) {
    while (at < length && IsBlank(line[at])) ++at;
    if (at == length) return kCnxCommentLine;
  }
  const bool escaped = line[at] == '\\';
  if (escaped) ++at;
  std::string hex, name;
  static const char kTag[] = "MD5 (";
  const size_t tagLength = sizeof kTag - 1;
  if (!exact && length - at > tagLength && memcmp(line + at, kTag, tagLength) == 0) {
    // md5sum --tag: "MD5 (NAME) = HEX", the name up to the last ") = ".
    static const char kEquals[] = ") = ";
    const size_t equalsLength = sizeof kEquals - 1;
    if (length - at < tagLength + equalsLength + kHexDigits) return kCnxBadLine;
    const size_t hexAt = length - kHexDigits;
    if (memcmp(line + hexAt - equalsLength, kEquals, equalsLength) != 0 ||
        !ReadHex(line + hexAt, kHexDigits, &hex) ||
        !ReadName(line + at + tagLength, hexAt - equalsLength - at - tagLength, escaped, &name)) {
      return kCnxBadLine;
    }
  } else {
    if (!ReadHex(line + at, length - at, &hex)) return kCnxBadLine;
    at += kHexDigits;
    // dupsum writes one blank and the name as it was typed, whatever it
    // begins with; md5sum a blank or a tab, then its mode, a blank for text
    // or '*' for binary, which no name of its lines begins with.
    if (at == length || (exact ? line[at] != ' ' : !IsBlank(line[at]))) return kCnxBadLine;
    ++at;
    if (!exact && at < length && (line[at] == ' ' || line[at] == '*')) ++at;
    if (!ReadName(line + at, length - at, escaped, &name)) return kCnxBadLine;
  }
  entry->hex = hex;
  entry->name = name;
  return kCnxEntryLine;
}

int CnxDigestReader::Next(CnxDigestEntry* entry) {
  for (;;) {
    if (at == got && !ended) {
      got = file.Read(block.data(), static_cast<int>(block.size()));
      at = 0;
      if (got < 0) {
        got = 0;
        return -1;
      }
      ended = got == 0;
    }
    bool whole = false;
    if (ended) {
      if (line.empty() && !tooLong) return 0;
      whole = true;
    } else {
      for (; at < got && !whole; ++at) {
        const char c = block[static_cast<size_t>(at)];
        if (c == '\n') {
          whole = true;
        } else if (line.size() < kLongestDigestLine) {
          line.push_back(c);
        } else {
          tooLong = true;
        }
      }
    }
    if (!whole) continue;
    // dupsum's title among the comments: the lines below are dupsum's own,
    // each name exactly as it was typed.
    if (!tooLong && line == kDupsumDigestTitle) format = kCnxDupsumLines;
    const CnxDigestLine kind =
        tooLong ? kCnxBadLine : ParseDigestLine(line.data(), line.size(), entry, format);
    line.clear();
    tooLong = false;
    if (kind == kCnxEntryLine) return 1;
    if (kind == kCnxBadLine) ++badLines;
  }
}

bool IsDigestFileName(const std::string& name) {
  static const char kSuffix[] = ".md5";
  const size_t n = sizeof kSuffix - 1;
  if (name.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if ((name[name.size() - n + i] | 0x20) != kSuffix[i]) return false;
  }
  return true;
}

std::string CheckedFileName(const std::string& digestName, const std::string& name,
                            bool onlyEntry) {
  const size_t folderLength = CnxLastComponentStart(digestName.c_str());
  const size_t suffixLength = 4;  // ".md5"
  // X.md5 with one entry that names an X, in whatever folder: dupsum's own
  // file, whose line holds the destination as it was typed.
  if (onlyEntry && IsDigestFileName(digestName) &&
      digestName.size() - folderLength > suffixLength) {
    const std::string beside = digestName.substr(0, digestName.size() - suffixLength);
    if (name.compare(CnxLastComponentStart(name.c_str()), std::string::npos, beside,
                     folderLength, std::string::npos) == 0) {
      return beside;
    }
  }
  if (CnxIsAbsoluteName(name.c_str())) return name;
  return digestName.substr(0, folderLength) + name;
}
