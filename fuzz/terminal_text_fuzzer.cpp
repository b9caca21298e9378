// CnxTerminalText over arbitrary pieces of program and inserted text. The
// first byte chooses the terminal: UTF-8, ASCII (the C locale), or a set
// iconv does not know, each with its locale. Then each piece is a byte (the
// top bit: inserted; the rest: its length) and its bytes. Whatever they are,
// the terminal gets no C1 control and nothing its set cannot hold, and its
// only other control characters are the program's own; the columns the
// progress line counts for it are no more than its bytes.
#include <locale.h>
#include <stdint.h>

#include <string>

#include "fuzz/fuzz_check.h"
#include "platform/posix/console.h"

namespace {

bool IsControl(unsigned char b) { return b < 0x20 || b == 0x7F; }

// Well-formed UTF-8 of code points no higher than U+10FFFF, none of them a
// C1 control or a surrogate.
bool IsShownUtf8(const std::string& bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    size_t n = 0;
    uint32_t c = 0;
    if (b < 0x80) {
      n = 1;
      c = b;
    } else if (b >= 0xC2 && b <= 0xDF) {
      n = 2;
      c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 3;
      c = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 4;
      c = b & 0x07;
    } else {
      return false;
    }
    if (i + n > bytes.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      const unsigned char t = static_cast<unsigned char>(bytes[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      c = (c << 6) | (t & 0x3F);
    }
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    if (c >= 0x80 && c <= 0x9F) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const struct {
    const char* locale;
    const char* codeset;
  } kTerminals[] = {{"C.UTF-8", "UTF-8"}, {"C", "ANSI_X3.4-1968"}, {"C", "no-such-set"}};
  const auto& terminal = kTerminals[data[0] % 3];
  FUZZ_CHECK(setlocale(LC_CTYPE, terminal.locale) != nullptr);
  const bool utf8 = data[0] % 3 == 0;

  CnxTerminalText text;
  text.Open(terminal.codeset);
  std::string out;
  size_t programControls = 0;
  size_t at = 1;
  while (at < size) {
    const bool inserted = (data[at] & 0x80) != 0;
    size_t n = data[at] & 0x7F;
    ++at;
    if (n > size - at) n = size - at;
    const char* bytes = reinterpret_cast<const char*>(data + at);
    if (!inserted) {
      for (size_t i = 0; i < n; ++i) programControls += IsControl(data[at + i]) ? 1 : 0;
    }
    text.Put(inserted ? kCnxInsertedText : kCnxProgramText, bytes, n, &out);
    at += n;
  }
  text.Flush(&out);

  size_t controls = 0;
  for (char c : out) {
    const unsigned char b = static_cast<unsigned char>(c);
    controls += IsControl(b) ? 1 : 0;
    if (!utf8) FUZZ_CHECK(b < 0x80);
  }
  FUZZ_CHECK(controls <= programControls);
  if (utf8) FUZZ_CHECK(IsShownUtf8(out));
  FUZZ_CHECK(TerminalColumns(out.data(), out.size()) <= out.size());
  return 0;
}
