// The command line on Windows.
#include "platform/arguments.h"

#include "platform/syscalls.h"

namespace {

// The array CommandLineToArgvW makes, released with LocalFree.
class WideArguments {
 public:
  explicit WideArguments(const wchar_t* commandLine)
      : names_(CNX_SYSCALL(CommandLineToArgvW)(commandLine, &count_)) {}
  ~WideArguments() {
    if (names_ != nullptr) CNX_SYSCALL(LocalFree)(names_);
  }
  WideArguments(const WideArguments&) = delete;
  WideArguments& operator=(const WideArguments&) = delete;

  bool Made() const { return names_ != nullptr; }
  int Count() const { return count_; }
  const wchar_t* operator[](int i) const { return names_[i]; }

 private:
  int count_ = 0;  // before names_: the call that makes names_ fills it
  wchar_t** names_;
};

// text in the code page, exactly: false when the code page has no character
// for one of text's (the system would put its default character or a best
// fit in its place) or the conversion fails. UTF-8, which Windows can be set
// to use as its ANSI code page, holds every character; it takes neither the
// best-fit flag nor the question whether the default was used, and only a
// lone half of a surrogate pair fails.
bool Exactly(UINT codePage, const wchar_t* text, std::string* out) {
  const bool utf8 = codePage == CP_UTF8;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  BOOL* askUsed = utf8 ? nullptr : &usedDefault;
  const int size =
      CNX_SYSCALL(WideCharToMultiByte)(codePage, flags, text, -1, nullptr, 0, nullptr, askUsed);
  if (size <= 0) return false;
  std::string bytes(static_cast<size_t>(size), '\0');
  if (CNX_SYSCALL(WideCharToMultiByte)(codePage, flags, text, -1, &bytes[0], size, nullptr,
                                       askUsed) != size ||
      usedDefault) {
    return false;
  }
  bytes.resize(static_cast<size_t>(size) - 1);  // without the terminating null
  *out = bytes;
  return true;
}

}  // namespace

bool CnxCommandLineArguments(int argc, char** argv, int names, std::vector<std::string>* out) {
  out->clear();
  const UINT codePage = CNX_SYSCALL(GetACP)();
  const wchar_t* commandLine = CNX_SYSCALL(GetCommandLineW)();
  // The runtime made argv from the command line converted to the ANSI code
  // page. Where the code page holds the whole line, that conversion was
  // exact and argv is the line as typed, split by the runtime's own rules
  // (which differ from CommandLineToArgvW's for quotes doubled inside quotes
  // and for text right after the program's quoted name): argv is taken as
  // it is.
  std::string line;
  if (Exactly(codePage, commandLine, &line)) {
    for (int i = 0; i < argc && i <= names; ++i) out->push_back(argv[i]);
    return true;
  }
  // Else some character was replaced on the way to argv. The names are
  // taken from the line as typed: those the command uses must convert
  // exactly, the program's name and later names need not.
  const WideArguments wide(commandLine);
  if (!wide.Made()) return false;
  out->push_back(argc > 0 ? argv[0] : "");
  for (int i = 1; i < wide.Count() && i <= names; ++i) {
    std::string name;
    if (!Exactly(codePage, wide[i], &name)) {
      out->clear();
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return false;
    }
    out->push_back(name);
  }
  return true;
}
