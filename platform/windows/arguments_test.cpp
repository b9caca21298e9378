// The command line on Windows, where no run of the program shows it: a
// system whose ANSI code page is UTF-8, and a line that the runtime splits
// otherwise than CommandLineToArgvW does. The lines are put in place of
// GetCommandLineW, the code page in place of GetACP.
#include "platform/arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/syscall_override.h"

namespace {

// łódź.txt as typed and in UTF-8, Ａ.txt in UTF-8, and what UTF-8 makes of
// half a surrogate pair and .txt.
const wchar_t kWideLodz[] = L"\x0142\x00f3" L"d\x017a.txt";
const char kLodz[] = "\xc5\x82\xc3\xb3" "d\xc5\xba.txt";
const char kFullWidthA[] = "\xef\xbc\xa1.txt";
const char kReplaced[] = "\xef\xbf\xbd.txt";

const wchar_t* line = L"";
UINT codePage = 0;

LPWSTR WINAPI TheLine() { return const_cast<LPWSTR>(line); }
UINT WINAPI TheCodePage() { return codePage; }

TEST(CommandLineArguments, FromTheLineAsTyped) {
  const std::wstring program = L"dupsum.exe ";
  const struct {
    const char* what;
    UINT codePage;  // 0: the system's
    std::wstring line;
    std::vector<std::string> argv;  // as the runtime split the line converted
    bool converted;
    std::vector<std::string> names;
  } cases[] = {
      {"UTF-8 holds every character", CP_UTF8, program + kWideLodz + L" \xff21.txt",
       {"dupsum.exe", kLodz, kFullWidthA}, true, {"dupsum.exe", kLodz, kFullWidthA}},
      {"but half a surrogate pair", CP_UTF8, program + L"a.txt \xd800.txt",
       {"dupsum.exe", "a.txt", kReplaced}, false, {}},
      {"which a third name may be", CP_UTF8, program + kWideLodz + L" a.txt \xd800.txt",
       {"dupsum.exe", kLodz, "a.txt", kReplaced}, true, {"dupsum.exe", kLodz, "a.txt"}},
      // The runtime reads a doubled quote inside quotes as one quote and
      // stays inside; CommandLineToArgvW would make one name: a"b c.
      {"the runtime's split of a line the code page holds", 0, program + L"\"a\"\"b\" c",
       {"dupsum.exe", "a\"b", "c"}, true, {"dupsum.exe", "a\"b", "c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    line = c.line.c_str();
    codePage = c.codePage;
    CnxSyscallOverride::Set_GetCommandLineW(TheLine);
    if (c.codePage != 0) CnxSyscallOverride::Set_GetACP(TheCodePage);
    std::vector<char*> argv;
    std::vector<std::string> runtime = c.argv;
    for (std::string& name : runtime) argv.push_back(&name[0]);
    std::vector<std::string> names;
    SetLastError(0);
    const bool converted =
        CnxCommandLineArguments(static_cast<int>(argv.size()), argv.data(), 2, &names);
    const DWORD error = GetLastError();
    CnxSyscallOverride::RestoreAll();
    EXPECT_EQ(c.converted, converted);
    EXPECT_EQ(c.names, names);
    if (!c.converted) {
      EXPECT_EQ(static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION), error);
    }
  }
}

}  // namespace
