// The console output on POSIX, to standard output or standard error. A
// stream that is not a terminal gets the bytes through stdio, as printf
// would write them. On a terminal the
// locale's LC_CTYPE (LC_CTYPE only: numbers keep the C locale's '.') names
// the terminal's character set, and the text is converted to it with iconv.
#include "platform/posix/console_posix.h"

#include <errno.h>
#include <langinfo.h>
#include <locale.h>
#include <stdio.h>
#include <strings.h>
#include <unistd.h>

#include "platform/win32.h"

namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// The one place that calls iconv; null input writes the shift reset.
size_t Iconv(iconv_t converter, char** in, size_t* inLeft, char** out, size_t* outLeft) {
  return CNX_SYSCALL(iconv)(converter, in, inLeft, out, outLeft);
}

void WriteToTerminal(int fd, const std::string& bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = CNX_SYSCALL(write)(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // as printf, the text is lost with the terminal
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// The decision, taken at the first output, and the terminal's converter, of
// one standard stream (its descriptor and its stdio stream).
class Console {
 public:
  Console(int fd, FILE* stream) : fd_(fd), stream_(stream) {}
  ~Console() {
    if (!terminal_) return;
    std::string out;
    text_.Flush(&out);
    WriteToTerminal(fd_, out);
  }

  void Print(const char* format, va_list* args) {
    if (!decided_) Decide();
    if (!terminal_) {
      FormatTextPieces(format, args, ToStream, stream_);
      return;
    }
    Collect collect = {&text_, std::string()};
    FormatTextPieces(format, args, ToTerminal, &collect);
    WriteToTerminal(fd_, collect.out);
  }

 private:
  struct Collect {
    CnxTerminalText* text;
    std::string out;
  };

  static void ToStream(void* stream, CnxTextOrigin, const char* bytes, size_t length) {
    fwrite(bytes, 1, length, static_cast<FILE*>(stream));
  }

  static void ToTerminal(void* context, CnxTextOrigin origin, const char* bytes, size_t length) {
    Collect* collect = static_cast<Collect*>(context);
    collect->text->Put(origin, bytes, length, &collect->out);
  }

  void Decide() {
    decided_ = true;
    terminal_ = CNX_SYSCALL(isatty)(fd_) == 1;
    if (!terminal_) return;
    const char* codeset = CNX_SYSCALL(setlocale)(LC_CTYPE, "") != nullptr
                              ? CNX_SYSCALL(nl_langinfo)(CODESET)
                              : nullptr;
    if (codeset != nullptr) text_.Open(codeset);
  }

  const int fd_;
  FILE* const stream_;
  bool decided_ = false;
  bool terminal_ = false;
  CnxTerminalText text_;
};

}  // namespace

void ConsoleVPrintf(const char* format, va_list* args) {
  static Console console(STDOUT_FILENO, stdout);
  console.Print(format, args);
}

void ConsoleErrorVPrintf(const char* format, va_list* args) {
  static Console console(STDERR_FILENO, stderr);
  console.Print(format, args);
}

int IsShiftJisCodeset(const char* codeset) {
  static const char* const kNames[] = {"SHIFT_JIS", "SHIFT-JIS", "SJIS",   "CP932",
                                       "MS_KANJI",  "WINDOWS-31J", "CSSHIFTJIS"};
  for (const char* name : kNames) {
    if (strcasecmp(codeset, name) == 0) return 1;
  }
  return 0;
}

CnxTerminalText::~CnxTerminalText() {
  if (converter_ != kNoConverter) CNX_SYSCALL(iconv_close)(converter_);
}

int CnxTerminalText::Open(const char* codeset) {
  if (IsShiftJisCodeset(codeset)) return 0;
  converter_ = CNX_SYSCALL(iconv_open)(codeset, "CP932");
  return converter_ != kNoConverter ? 1 : 0;
}

void CnxTerminalText::Put(CnxTextOrigin origin, const char* bytes, size_t length,
                          std::string* out) {
  if (origin == kCnxInsertedText) {
    // A held-back lead byte cannot be completed by text from outside.
    Flush(out);
    const size_t at = out->size();
    out->append(bytes, length);
    MaskControlCharacters(&(*out)[at], length);
    return;
  }
  if (converter_ == kNoConverter) {
    out->append(bytes, length);
    return;
  }

  held_.append(bytes, length);
  char* in = &held_[0];
  size_t inLeft = held_.size();
  char buffer[1024];
  while (inLeft > 0) {
    char* o = buffer;
    size_t oLeft = sizeof buffer;
    const size_t r = Iconv(converter_, &in, &inLeft, &o, &oLeft);
    out->append(buffer, static_cast<size_t>(o - buffer));
    if (r != static_cast<size_t>(-1) || errno == E2BIG) continue;
    if (errno == EINVAL) break;  // cut off at the end: held for the next piece
    // A character that cannot be converted goes unchanged: both bytes of a
    // two-byte character, so that its second byte is not read as one of its
    // own.
    const unsigned char lead = static_cast<unsigned char>(in[0]);
    const unsigned char trail = inLeft > 1 ? static_cast<unsigned char>(in[1]) : 0;
    const size_t n =
        IsShiftJisLeadByte(lead) && trail >= 0x40 && trail <= 0xFC && trail != 0x7F ? 2 : 1;
    out->append(in, n);
    in += n;
    inLeft -= n;
  }
  held_.erase(0, static_cast<size_t>(in - held_.data()));
  // Back to the initial shift state, for the unchanged bytes that may follow.
  char* o = buffer;
  size_t oLeft = sizeof buffer;
  Iconv(converter_, nullptr, nullptr, &o, &oLeft);
  out->append(buffer, static_cast<size_t>(o - buffer));
}

void CnxTerminalText::Flush(std::string* out) {
  out->append(held_);
  held_.clear();
}
