// The console output on POSIX. On a terminal the locale's LC_CTYPE (LC_CTYPE
// only: numbers keep the C locale's '.') names the terminal's character set.
#include "platform/posix/console.h"

#include <errno.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <string.h>
#include <stdio.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <wchar.h>
#include <wctype.h>

#include "platform/console_output.h"
#include "platform/posix/retry.h"
#include "platform/syscalls.h"

namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// The one place that calls iconv; null input writes the shift reset.
size_t Iconv(iconv_t converter, char** in, size_t* inLeft, char** out, size_t* outLeft) {
  return CNX_SYSCALL(iconv)(converter, in, inLeft, out, outLeft);
}

void ResetShiftState(iconv_t converter, std::string* out) {
  char buffer[16];
  char* o = buffer;
  size_t oLeft = sizeof buffer;
  Iconv(converter, nullptr, nullptr, &o, &oLeft);
  out->append(buffer, static_cast<size_t>(o - buffer));
}

// A standard stream on POSIX, for CnxConsoleOutput.
class StandardStream {
 public:
  typedef CnxTerminalText Text;
  typedef std::string Output;

  explicit StandardStream(CnxStandardStream stream)
      : fd_(stream == kCnxStandardError ? STDERR_FILENO : STDOUT_FILENO) {}

  int Open(CnxTerminalText* text) {
    if (CNX_SYSCALL(isatty)(fd_) != 1) return 0;
    // When the environment names no installed locale, LC_CTYPE stays as it
    // was: in the command, the C locale and its ASCII.
    CNX_SYSCALL(setlocale)(LC_CTYPE, "");
    const char* codeset = CNX_SYSCALL(nl_langinfo)(CODESET);
    if (codeset != nullptr && codeset[0] != '\0') text->Open(codeset);
    return 1;
  }

  void Write(const std::string& bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
      const ssize_t n = cnx_posix::RetryOnEintr([&] { return CNX_SYSCALL(write)(fd_, p, left); });
      if (n <= 0) return;  // as printf, the text is lost with the terminal
      p += n;
      left -= static_cast<size_t>(n);
    }
  }

  void Pass(const char* bytes, size_t length) {
    fwrite(bytes, 1, length, fd_ == STDERR_FILENO ? stderr : stdout);
  }

  int Width() {
    struct winsize size;
    memset(&size, 0, sizeof size);
    if (CNX_SYSCALL(ioctl)(fd_, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
  }

  // The converted text is in the locale's character set, whose widths the
  // C library knows (two columns for the CJK full-width characters).
  size_t Columns(const std::string& text) { return TerminalColumns(text.data(), text.size()); }

  void Blank(std::string* out, size_t) { out->append("\x1b[K"); }  // erase to the line's end

  bool EraseRowsAbove(std::string* out, size_t rows) {
    for (size_t i = 0; i < rows; ++i) out->append("\x1b[A\x1b[K");  // up a row, erased
    return true;
  }

 private:
  const int fd_;
};

// A standard output whose reader has gone (a pipe into a program that has
// ended) is no failure of the run: its writes then fail with EPIPE and the
// text is lost, as on a closed terminal, instead of SIGPIPE ending the
// process midway through its files or at the exit's flush. Process-wide,
// before the first byte is printed.
bool IgnoreBrokenPipes() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  return CNX_SYSCALL(sigaction)(SIGPIPE, &action, nullptr) == 0;
}

}  // namespace

CnxConsoleCalls& CnxSystemConsole() {
  static const bool brokenPipesIgnored = IgnoreBrokenPipes();
  (void)brokenPipesIgnored;
  static CnxConsole<StandardStream> console;
  return console;
}

size_t TerminalColumns(const char* bytes, size_t length) {
  mbstate_t state;
  memset(&state, 0, sizeof state);
  size_t columns = 0;
  size_t at = 0;
  while (at < length) {
    wchar_t c = 0;
    const size_t n = mbrtowc(&c, bytes + at, length - at, &state);
    if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {  // a byte each
      memset(&state, 0, sizeof state);
      ++columns;
      ++at;
      continue;
    }
    const int w = wcwidth(c);
    if (w > 0) columns += static_cast<size_t>(w);
    at += n == 0 ? 1 : n;
  }
  return columns;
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
  if (converter_ != kNoConverter) CNX_SYSCALL(iconv_close)(converter_);
  converter_ = kNoConverter;
  conversion_ = kAsciiOnly;
  if (IsShiftJisCodeset(codeset)) {
    conversion_ = kAsItIs;
    return 1;
  }
  converter_ = CNX_SYSCALL(iconv_open)(codeset, "CP932");
  if (converter_ == kNoConverter) return 0;
  conversion_ = kIconv;
  return 1;
}

void CnxTerminalText::Put(CnxTextOrigin origin, const char* bytes, size_t length,
                          std::string* out) {
  if (origin == kCnxProgramText) {
    held_.append(bytes, length);
    size_t at = 0;
    while (at < held_.size()) {
      const size_t n = ShiftJisCharacterLength(held_.data() + at, held_.size() - at);
      if (n == 0) break;  // cut off at the end: held for the next piece
      PutCharacter(held_.data() + at, n, out);
      at += n;
    }
    held_.erase(0, at);
    if (conversion_ == kIconv) ResetShiftState(converter_, out);
    return;
  }

  // A held-back lead byte cannot be completed by text from outside.
  Flush(out);
  // The C library's character functions read the locale's tables only; they
  // do not reach the system, so they are called straight.
  mbstate_t state;
  memset(&state, 0, sizeof state);
  size_t at = 0;
  while (at < length) {
    wchar_t c = 0;
    const size_t n = mbrtowc(&c, bytes + at, length - at, &state);
    if (n == static_cast<size_t>(-2)) {  // incomplete: each byte left
      out->append(length - at, '?');
      return;
    }
    if (n == static_cast<size_t>(-1)) {  // invalid: this byte, then on from the next
      out->push_back('?');
      memset(&state, 0, sizeof state);
      ++at;
      continue;
    }
    const size_t taken = n == 0 ? 1 : n;  // a NUL byte is a character of its own
    if (n != 0 && iswprint(static_cast<wint_t>(c))) {
      out->append(bytes + at, taken);
    } else {
      out->push_back('?');
    }
    at += taken;
  }
}

void CnxTerminalText::PutCharacter(const char* bytes, size_t length, std::string* out) {
  if (conversion_ == kIconv) {
    char buffer[32];
    char* in = const_cast<char*>(bytes);
    size_t inLeft = length;
    char* o = buffer;
    size_t oLeft = sizeof buffer;
    const size_t r = Iconv(converter_, &in, &inLeft, &o, &oLeft);
    out->append(buffer, static_cast<size_t>(o - buffer));
    if (r == static_cast<size_t>(-1) || inLeft > 0) {
      // The '?' in the initial shift state, where it is a '?'.
      ResetShiftState(converter_, out);
      out->push_back('?');
    }
    return;
  }
  const bool shown = conversion_ == kAsItIs
                         ? IsShiftJisCharacter(bytes, length) == 1
                         : length == 1 && static_cast<unsigned char>(bytes[0]) < 0x80;
  if (shown) {
    out->append(bytes, length);
  } else {
    out->push_back('?');
  }
}

void CnxTerminalText::Flush(std::string* out) {
  if (!held_.empty()) out->push_back('?');
  held_.clear();
}
