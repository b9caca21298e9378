// Digest files as dupsum and md5sum write them, and which file each entry
// stands for.
#include <string.h>

#include "check/check.h"
#include "foundation/file.h"
#include "platform/paths.h"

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

}  // namespace

CnxDigestLine ParseDigestLine(const char* line, size_t length, CnxDigestEntry* entry) {
  if (length > 0 && line[length - 1] == '\r') --length;
  if (length == 0 || (length >= 2 && line[0] == '/' && line[1] == '/')) return kCnxCommentLine;
  const bool escaped = line[0] == '\\';
  size_t at = escaped ? 1 : 0;
  if (length < at + kHexDigits + 2) return kCnxBadLine;
  std::string hex;
  for (size_t i = 0; i < kHexDigits; ++i) {
    const int value = HexValue(line[at + i]);
    if (value < 0) return kCnxBadLine;
    hex.push_back("0123456789abcdef"[value]);
  }
  at += kHexDigits;
  if (line[at] != ' ') return kCnxBadLine;
  ++at;
  // md5sum's mode: a blank for text, '*' for binary; dupsum's lines have none.
  if (line[at] == ' ' || line[at] == '*') ++at;
  if (at == length) return kCnxBadLine;
  std::string name;
  if (escaped) {
    if (!Unescape(line + at, length - at, &name)) return kCnxBadLine;
  } else {
    name.assign(line + at, length - at);
  }
  // No file's name holds a NUL byte: such a line is damaged (a digest file
  // whose tail the medium lost reads back as zeros), and its name cut at the
  // NUL would be another file's.
  if (name.find('\0') != std::string::npos) return kCnxBadLine;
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
    const CnxDigestLine kind =
        tooLong ? kCnxBadLine : ParseDigestLine(line.data(), line.size(), entry);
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
