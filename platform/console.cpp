// The part of the console output that is the same everywhere: printf's
// formatting, split by where the text came from.
#include "platform/console.h"

#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <type_traits>

namespace {

class Pieces {
 public:
  Pieces(CnxTextPieceSink sink, void* context) : sink_(sink), context_(context) {}

  void Put(CnxTextOrigin origin, const char* bytes, size_t length) {
    if (length > 0) sink_(context_, origin, bytes, length);
  }

  void Blanks(int count) {
    static const char kBlanks[] = "                                ";
    while (count > 0) {
      const int n = count < static_cast<int>(sizeof kBlanks - 1) ? count : sizeof kBlanks - 1;
      Put(kCnxProgramText, kBlanks, static_cast<size_t>(n));
      count -= n;
    }
  }

  // One conversion, formatted by the C library itself.
  template <class T>
  void Number(const std::string& directive, T value) {
    char small[128];
    const int n = snprintf(small, sizeof small, directive.c_str(), value);
    if (n < 0) return;
    if (n < static_cast<int>(sizeof small)) {
      Put(kCnxProgramText, small, static_cast<size_t>(n));
      return;
    }
    std::string large(static_cast<size_t>(n) + 1, '\0');
    snprintf(&large[0], large.size(), directive.c_str(), value);
    Put(kCnxProgramText, large.data(), static_cast<size_t>(n));
  }

 private:
  CnxTextPieceSink sink_;
  void* context_;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int ReadNumber(const char** p) {
  int value = 0;
  while (IsDigit(**p)) {
    if (value < 100000000) value = value * 10 + (**p - '0');
    ++*p;
  }
  return value;
}

// The conversions and length modifiers of C99 that take an argument,
// without %n and the wide %lc and %ls.
bool Known(char conversion, const std::string& length) {
  if (conversion == '\0') return false;
  if (strchr("diouxX", conversion) != nullptr) {
    return length.empty() || length == "hh" || length == "h" || length == "l" || length == "ll" ||
           length == "j" || length == "z" || length == "t";
  }
  if (strchr("fFeEgGaA", conversion) != nullptr) {
    return length.empty() || length == "l" || length == "L";
  }
  return strchr("csp", conversion) != nullptr && length.empty();
}

typedef std::make_signed<size_t>::type SignedSize;
typedef std::make_unsigned<ptrdiff_t>::type UnsignedPtrdiff;

// Takes the argument of an integer conversion with its length modifier.
template <class Int, class Long, class LongLong, class Max, class Size, class Ptrdiff>
void Integer(Pieces& out, const std::string& directive, const std::string& length, va_list* args) {
  if (length == "l") {
    out.Number(directive, va_arg(*args, Long));
  } else if (length == "ll") {
    out.Number(directive, va_arg(*args, LongLong));
  } else if (length == "j") {
    out.Number(directive, va_arg(*args, Max));
  } else if (length == "z") {
    out.Number(directive, va_arg(*args, Size));
  } else if (length == "t") {
    out.Number(directive, va_arg(*args, Ptrdiff));
  } else {  // none, h, hh: promoted to int
    out.Number(directive, va_arg(*args, Int));
  }
}

}  // namespace

void FormatTextPieces(const char* format, va_list* args, CnxTextPieceSink sink, void* context) {
  Pieces out(sink, context);
  const char* p = format;
  for (;;) {
    const char* literal = p;
    while (*p != '\0' && *p != '%') ++p;
    out.Put(kCnxProgramText, literal, static_cast<size_t>(p - literal));
    if (*p == '\0') return;

    const char* const start = p++;
    if (*p == '%') {
      out.Put(kCnxProgramText, p, 1);
      ++p;
      continue;
    }
    // The conversion is rebuilt with '*' replaced by the numbers it takes.
    std::string flags;
    while (*p != '\0' && strchr("-+ #0", *p) != nullptr) flags += *p++;
    int width = -1;
    if (*p == '*') {
      ++p;
      width = va_arg(*args, int);
      if (width < 0) {
        flags += '-';
        width = width == INT_MIN ? INT_MAX : -width;
      }
    } else if (IsDigit(*p)) {
      width = ReadNumber(&p);
    }
    int precision = -1;
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        ++p;
        precision = va_arg(*args, int);  // a negative one counts as none
      } else {
        precision = ReadNumber(&p);
      }
    }
    std::string length;
    while (*p != '\0' && strchr("hljztL", *p) != nullptr && length.size() < 2) length += *p++;
    const char conversion = *p;
    if (!Known(conversion, length)) {
      out.Put(kCnxProgramText, start, strlen(start));
      return;
    }
    ++p;

    if (conversion == 's') {
      const char* text = va_arg(*args, const char*);
      if (text == nullptr) text = "(null)";
      const size_t n = precision >= 0 ? strnlen(text, static_cast<size_t>(precision)) : strlen(text);
      const int pad = width > 0 && static_cast<size_t>(width) > n ? width - static_cast<int>(n) : 0;
      const bool left = flags.find('-') != std::string::npos;
      if (!left) out.Blanks(pad);
      out.Put(kCnxInsertedText, text, n);
      if (left) out.Blanks(pad);
      continue;
    }

    std::string directive = "%" + flags;
    if (width >= 0) directive += std::to_string(width);
    if (precision >= 0) directive += "." + std::to_string(precision);
    directive += length;
    directive += conversion;
    switch (conversion) {
      case 'd':
      case 'i':
        Integer<int, long, long long, intmax_t, SignedSize, ptrdiff_t>(out, directive, length, args);
        break;
      case 'o':
      case 'u':
      case 'x':
      case 'X':
        Integer<unsigned, unsigned long, unsigned long long, uintmax_t, size_t, UnsignedPtrdiff>(
            out, directive, length, args);
        break;
      case 'c':
        out.Number(directive, va_arg(*args, int));
        break;
      case 'p':
        out.Number(directive, va_arg(*args, void*));
        break;
      default:  // the floating-point conversions
        if (length == "L") {
          out.Number(directive, va_arg(*args, long double));
        } else {
          out.Number(directive, va_arg(*args, double));
        }
        break;
    }
  }
}

void ConsolePrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  ConsoleVPrintf(format, &args);
  va_end(args);
}

void ConsoleErrorPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  ConsoleErrorVPrintf(format, &args);
  va_end(args);
}

int IsShiftJisLeadByte(unsigned char b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC) ? 1 : 0;
}

void MaskControlCharacters(char* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x20 || b == 0x7F) bytes[i] = '?';
  }
}
