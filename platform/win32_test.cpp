// What the library relies on of the Win32 calls, checked on both builds: the
// real API in the Windows program, our own layer natively.
#include "platform/win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "tests/scratch_folder.h"
#include "tests/test_files.h"

namespace {

TEST(Win32, TickCountMovesForward) {
  const DWORD a = GetTickCount();
  const DWORD b = GetTickCount();
  EXPECT_LE(b - a, 1000u);
}

// The thread that holds a section may enter it again; another thread gets it
// only once the holder has left it as often as it entered.
TEST(Win32, CriticalSectionIsRecursive) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  EnterCriticalSection(&section);
  EnterCriticalSection(&section);
  std::atomic<bool> entered(false);
  std::thread other([&] {
    EnterCriticalSection(&section);
    entered = true;
    LeaveCriticalSection(&section);
  });
  // A short wait gives the other thread its chance; a section that let it in
  // too early is seen at once or on a later run, never falsely.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered);
  LeaveCriticalSection(&section);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered) << "entered twice, left once: the section is still held";
  LeaveCriticalSection(&section);
  other.join();
  EXPECT_TRUE(entered);
  DeleteCriticalSection(&section);
}

TEST(Win32, StringFunctions) {
  EXPECT_EQ(0, lstrcmpA("abc", "abc"));
  EXPECT_LT(lstrcmpA("abc", "abd"), 0);
  EXPECT_GT(lstrcmpA("b", "a"), 0);
  EXPECT_EQ(0, lstrlenA(nullptr));
  char buffer[16];
  lstrcpyA(buffer, "ab");
  lstrcatA(buffer, "cd");
  EXPECT_STREQ("abcd", buffer);
  EXPECT_EQ(3, lstrlenA("\x83\x52x"));
}

// Null survives, as Windows' string functions survive a bad pointer: a null
// destination is left alone and gives null, a null text has no length and
// comes before any other. (What a null source makes of the destination
// differs: win32_posix_test.cpp.)
TEST(Win32, StringFunctionsTakeNull) {
  EXPECT_EQ(nullptr, lstrcpyA(nullptr, "abc"));
  EXPECT_EQ(nullptr, lstrcatA(nullptr, "abc"));
  EXPECT_LT(lstrcmpA(nullptr, "a"), 0);
  EXPECT_GT(lstrcmpA("a", nullptr), 0);
}

TEST(Win32, ByteOrder) {
  const uint32_t n = htonl(0x01020304u);
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&n);
  EXPECT_EQ(1, b[0]);
  EXPECT_EQ(4, b[3]);
  EXPECT_EQ(0x01020304u, ntohl(n));
}

// The names that reach a device on Windows, in whatever way they are
// opened; elsewhere each of them is a file name like any other.
TEST(Win32, DeviceNamespaceNames) {
#ifdef _WIN32
  const bool windows = true;
#else
  const bool windows = false;
#endif
  const struct {
    const char* name;
    int onWindows;
  } cases[] = {
      {"\\\\.\\pipe\\x", 1},
      {"//./pipe/x", 1},
      {"\\/.\\PhysicalDrive0", 1},
      {"\\\\.\\C:", 1},
      {"\\\\?\\GLOBALROOT\\Device\\NamedPipe\\x", 1},
      {"//?/GlobalRoot/Device/Null", 1},
      {"\\\\?\\pipe\\x", 1},
      {"\\??\\pipe\\x", 1},
      {"\\\\?\\C:", 1},  // the volume itself
      {"\\\\?\\C:\\folder\\file.txt", 0},
      {"\\\\?\\unc\\server\\share\\file.txt", 0},
      {"\\\\server\\share\\file.txt", 0},
      {"\\\\.x\\share\\file.txt", 0},
      {"\\\\.", 0},
      {"C:\\folder\\file.txt", 0},
      {"./pipe/x", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windows ? c.onWindows : 0, CnxIsDeviceNamespaceName(c.name)) << c.name;
  }
}

// The counter against the standard library's steady clock across a sleep.
// The counter is read inside the clock's interval, so it can show no more
// than the clock plus its own granularity (about 16 ms on Windows); a sleep
// never ends early, so the counter shows nearly all of it. A counter in any
// other unit than the millisecond falls outside.
TEST(Win32, TickCountCountsMilliseconds) {
  using std::chrono::steady_clock;
  const steady_clock::time_point clockStart = steady_clock::now();
  const DWORD start = GetTickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const DWORD ticks = GetTickCount() - start;
  const long long clockMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - clockStart).count();
  EXPECT_GE(ticks, 150u);
  EXPECT_LE(static_cast<long long>(ticks), clockMs + 50) << "the clock saw " << clockMs << " ms";
}

// The Windows C runtime's generator: its sequence, and its state kept once
// per thread, starting at 1 on each.
TEST(Win32, RandIsTheWindowsRuntimesPerThread) {
  struct Case {
    unsigned seed;
    int values[5];
  } const cases[] = {
      {1, {41, 18467, 6334, 26500, 19169}},
      {0, {38, 7719, 21238, 2437, 8855}},
      {0xDEADBEEFu, {18337, 16920, 18732, 19770, 16163}},
  };
  for (const Case& c : cases) {
    CnxSrand(c.seed);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(c.values[i], CnxRand()) << c.seed << " #" << i;
  }

  CnxSrand(1);
  int unseeded = -1, seeded = -1;
  std::thread other([&] {
    unseeded = CnxRand();
    CnxSrand(0xDEADBEEFu);
    seeded = CnxRand();
  });
  other.join();
  EXPECT_EQ(41, unseeded);  // a new thread starts at 1
  EXPECT_EQ(18337, seeded);
  EXPECT_EQ(41, CnxRand());  // this thread's state was not touched
}

// A test of files, in a scratch folder of its own.
using Win32File = InScratchFolder<>;

// SetFilePointerEx moves the handle's position from the start, from where
// it stands or from the end, and says where it left it.
TEST_F(Win32File, SetFilePointerExMovesAndSaysWhere) {
  const std::string name = Path("file");
  const HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  DWORD moved = 0;
  ASSERT_TRUE(WriteFile(h, "0123456789", 10, &moved, nullptr));
  const auto Seek = [h](long long distance, DWORD method, long long* at) {
    LARGE_INTEGER d, now;
    d.QuadPart = distance;
    now.QuadPart = -1;
    const BOOL ok = SetFilePointerEx(h, d, &now, method);
    *at = now.QuadPart;
    return ok;
  };
  long long at = 0;
  ASSERT_TRUE(Seek(-3, FILE_END, &at));
  EXPECT_EQ(7, at);
  ASSERT_TRUE(Seek(-2, FILE_CURRENT, &at));
  EXPECT_EQ(5, at);
  ASSERT_TRUE(Seek(1, FILE_BEGIN, &at));
  EXPECT_EQ(1, at);
  char byte = 0;
  ASSERT_TRUE(ReadFile(h, &byte, 1, &moved, nullptr));
  EXPECT_EQ('1', byte);
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  EXPECT_TRUE(SetFilePointerEx(h, zero, nullptr, FILE_CURRENT));
  EXPECT_FALSE(SetFilePointerEx(h, zero, nullptr, 7));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  EXPECT_TRUE(CloseHandle(h));
}

// ReOpenFile gives a second handle on the file of the first, with its own
// access and position; MoveFileExA replaces a file (never a folder) only
// when asked to; DeleteFileA removes a file, says which file is missing,
// and removes no folder.
TEST_F(Win32File, ReOpenMoveAndDeleteFiles) {
  const std::string a = Path("a"), b = Path("b");
  const std::string folder = Path("folder");
  std::filesystem::create_directory(folder);
  Make(b, "older b");
  const HANDLE w = CreateFileA(a.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, w);
  DWORD moved = 0;
  ASSERT_TRUE(WriteFile(w, "new a", 5, &moved, nullptr));
  const HANDLE r = ReOpenFile(w, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
  ASSERT_NE(INVALID_HANDLE_VALUE, r);
  char text[8] = {0};
  ASSERT_TRUE(ReadFile(r, text, sizeof text, &moved, nullptr));
  EXPECT_EQ("new a", std::string(text, moved));
  EXPECT_TRUE(CloseHandle(r));
  EXPECT_TRUE(CloseHandle(w));
  EXPECT_EQ(INVALID_HANDLE_VALUE,
            ReOpenFile(INVALID_HANDLE_VALUE, GENERIC_READ, FILE_SHARE_READ, 0));

  EXPECT_FALSE(MoveFileExA(a.c_str(), b.c_str(), 0));
  EXPECT_EQ("older b", Contents(b));
  EXPECT_FALSE(MoveFileExA(a.c_str(), folder.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  EXPECT_TRUE(
      MoveFileExA(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  EXPECT_EQ("new a", Contents(b));
  EXPECT_FALSE(std::filesystem::exists(a));

  EXPECT_FALSE(DeleteFileA(a.c_str()));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
  EXPECT_FALSE(DeleteFileA(folder.c_str()));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_TRUE(DeleteFileA(b.c_str()));
  EXPECT_FALSE(std::filesystem::exists(b));
}

// As on Windows, CREATE_ALWAYS and OPEN_ALWAYS say whether the file was
// already there; CREATE_ALWAYS empties it, OPEN_ALWAYS keeps it.
TEST_F(Win32File, CreatingSaysWhetherTheFileExisted) {
  const struct {
    DWORD disposition;
    bool existed;
    DWORD code;
    const char* left;  // the content after the open
  } cases[] = {
      {CREATE_ALWAYS, false, ERROR_SUCCESS, ""},
      {CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, ""},
      {OPEN_ALWAYS, false, ERROR_SUCCESS, ""},
      {OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, "older"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.disposition) + (c.existed ? " existing" : " new"));
    const std::string name = Path("file");
    std::filesystem::remove(name);
    if (c.existed) Make(name, "older");
    SetLastError(ERROR_IO_DEVICE);
    const HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, c.disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    EXPECT_EQ(c.code, GetLastError());
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(c.left, Contents(name));
  }
}

// FlushFileBuffers on a file just created (natively its folder is
// synchronised too) and on one that was there, twice each.
TEST_F(Win32File, FlushFileBuffersOfANewAndAnOlderFile) {
  Make(Path("old"), "older");
  for (const char* name : {"new", "old"}) {
    SCOPED_TRACE(name);
    const HANDLE h = CreateFileA(Path(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, "data", 4, &written, nullptr));
    EXPECT_TRUE(FlushFileBuffers(h));
    EXPECT_TRUE(FlushFileBuffers(h));  // again, once the name is durable
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ("data", Contents(Path(name)));
  }
}

// Memory aligned to 4096 bytes, as reads past the cache want it.
class Aligned {
 public:
  explicit Aligned(size_t size)
      : block(static_cast<unsigned char*>(::operator new[](size, std::align_val_t(4096)))) {}
  ~Aligned() { ::operator delete[](block, std::align_val_t(4096)); }
  Aligned(const Aligned&) = delete;
  Aligned& operator=(const Aligned&) = delete;
  unsigned char* block;
};

// Reads past the cache in whole 4096-byte multiples: at the end of a file
// whose size is no such multiple, a read returns just what is left, then 0.
TEST_F(Win32File, NoBufferingReadsAFileOfAnySizeToItsEnd) {
  const size_t chunk = 16 * 4096;
  for (const size_t size : {size_t{0}, size_t{1}, size_t{4095}, chunk, 2 * chunk + 4096 + 13}) {
    SCOPED_TRACE(size);
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 31 + i / 4096);
    Make(Path("file"), data);
    HANDLE h = CreateFileA(Path("file").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING,
                           FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
    Aligned buffer(chunk);
    std::string got;
    DWORD read = 0;
    int reads = 0;
    do {
      ASSERT_TRUE(ReadFile(h, buffer.block, static_cast<DWORD>(chunk), &read, nullptr))
          << GetLastError();
      got.append(reinterpret_cast<const char*>(buffer.block), read);
      ++reads;
    } while (read == chunk && reads < 10);
    CloseHandle(h);
    EXPECT_EQ(data, got);
    EXPECT_EQ(static_cast<int>(size / chunk) + 1, reads);
  }
}

// Reads with an OVERLAPPED on a handle opened with FILE_FLAG_OVERLAPPED past
// the cache: all of a file's chunks started at once, each with its event,
// and waited for in any order, each gives its chunk; the one at the end
// what is left, a read at or past the end ERROR_HANDLE_EOF, at its start or
// when waited for.
TEST_F(Win32File, OverlappedReadsUnderWayAtOnceEachGiveTheirChunk) {
  const size_t chunk = 16 * 4096;
  for (const size_t size : {size_t{0}, size_t{4095}, 2 * chunk, 4 * chunk + 4096 + 13}) {
    SCOPED_TRACE(size);
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 29 + i / 4096);
    Make(Path("file"), data);
    HANDLE h = CreateFileA(Path("file").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING,
                           FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN |
                               FILE_FLAG_OVERLAPPED,
                           nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
    // One read more than the file has whole chunks, and one past that.
    const size_t reads = size / chunk + 2;
    std::vector<OVERLAPPED> overlapped(reads);
    std::vector<std::unique_ptr<Aligned>> buffers;
    std::vector<bool> ended(reads, false);
    for (size_t i = 0; i < reads; ++i) {
      buffers.emplace_back(new Aligned(chunk));
      overlapped[i] = OVERLAPPED();
      overlapped[i].Offset = static_cast<DWORD>(i * chunk);
      overlapped[i].hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
      ASSERT_NE(nullptr, overlapped[i].hEvent);
      if (!ReadFile(h, buffers[i]->block, static_cast<DWORD>(chunk), nullptr, &overlapped[i])) {
        const DWORD code = GetLastError();
        ASSERT_TRUE(code == ERROR_IO_PENDING || code == ERROR_HANDLE_EOF) << code;
        ended[i] = code == ERROR_HANDLE_EOF;
      }
    }
    // Waited for from the last to the first.
    std::vector<std::string> pieces(reads);
    for (size_t j = reads; j-- > 0;) {
      if (ended[j]) continue;
      DWORD got = 0;
      if (GetOverlappedResult(h, &overlapped[j], &got, TRUE)) {
        pieces[j].assign(reinterpret_cast<const char*>(buffers[j]->block), got);
      } else {
        EXPECT_EQ(ERROR_HANDLE_EOF, GetLastError()) << "read " << j;
        ended[j] = true;
      }
    }
    std::string got;
    for (size_t i = 0; i < reads; ++i) {
      const bool atOrPastTheEnd = i * chunk >= size;
      EXPECT_EQ(atOrPastTheEnd, ended[i] || pieces[i].empty()) << "read " << i;
      got += pieces[i];
      CloseHandle(overlapped[i].hEvent);
    }
    CloseHandle(h);
    EXPECT_EQ(data, got);
  }
}

// The cursor set to a 64-bit position from the start, the cursor or the
// end, and read there; the 32-bit Windows program included.
TEST_F(Win32File, SetFilePointerExMovesTheCursorAnywhere) {
  Make(Path("file"), "0123456789");
  HANDLE h = CreateFileA(Path("file").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  const struct {
    long long distance;
    DWORD method;
    long long at;
    char next;  // the byte read there, 0 when none
  } moves[] = {
      {7, FILE_BEGIN, 7, '7'},   {-3, FILE_CURRENT, 5, '5'}, {-2, FILE_END, 8, '8'},
      {0, FILE_BEGIN, 0, '0'},   {(1LL << 32) + 3, FILE_BEGIN, (1LL << 32) + 3, 0},
      {2, FILE_BEGIN, 2, '2'},
  };
  for (const auto& m : moves) {
    SCOPED_TRACE(m.at);
    LARGE_INTEGER distance, at;
    distance.QuadPart = m.distance;
    at.QuadPart = -1;
    ASSERT_TRUE(SetFilePointerEx(h, distance, &at, m.method)) << GetLastError();
    EXPECT_EQ(m.at, at.QuadPart);
    char c = 0;
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(h, &c, 1, &read, nullptr));
    EXPECT_EQ(m.next != 0 ? 1u : 0u, read);
    if (m.next != 0) {
      EXPECT_EQ(m.next, c);
    }
  }
  LARGE_INTEGER before;
  before.QuadPart = -1;
  EXPECT_FALSE(SetFilePointerEx(h, before, nullptr, FILE_BEGIN));
  EXPECT_NE(ERROR_SUCCESS, GetLastError());
  CloseHandle(h);
}

// A folder's entries, one at a time, "." and ".." among them, each marked a
// folder or not, then ERROR_NO_MORE_FILES; a missing folder is a missing path.
TEST_F(Win32File, FindFirstFileListsAFolder) {
  Make(Path("a.md5"), "12345");
  std::filesystem::create_directory(Path("sub"));
  const std::string pattern = scratch.Dir().string() + CnxFolderSeparator() + "*";
  WIN32_FIND_DATAA data;
  const HANDLE find = FindFirstFileA(pattern.c_str(), &data);
  ASSERT_NE(INVALID_HANDLE_VALUE, find);
  std::map<std::string, DWORD> seen;
  do {
    seen[data.cFileName] = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    if (std::string(data.cFileName) == "a.md5") {
      EXPECT_EQ(5u, data.nFileSizeLow);
      EXPECT_EQ(0u, data.nFileSizeHigh);
    }
  } while (FindNextFileA(find, &data));
  EXPECT_EQ(ERROR_NO_MORE_FILES, GetLastError());
  EXPECT_TRUE(FindClose(find));
  const std::map<std::string, DWORD> expected = {{".", FILE_ATTRIBUTE_DIRECTORY},
                                                 {"..", FILE_ATTRIBUTE_DIRECTORY},
                                                 {"a.md5", 0},
                                                 {"sub", FILE_ATTRIBUTE_DIRECTORY}};
  EXPECT_EQ(expected, seen);

  const std::string missing = Path("missing") + CnxFolderSeparator() + "*";
  EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFileA(missing.c_str(), &data));
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, GetLastError());
}

struct ThreadWork {
  CRITICAL_SECTION* gate;
  void* parameter = nullptr;
  DWORD lastError = 0;
};

DWORD WINAPI Work(LPVOID argument) {
  ThreadWork* work = static_cast<ThreadWork*>(argument);
  EnterCriticalSection(work->gate);
  LeaveCriticalSection(work->gate);
  work->parameter = argument;
  SetLastError(ERROR_IO_DEVICE);
  work->lastError = GetLastError();
  return 0;
}

// A thread runs its function on its parameter; its handle is waited for
// until the function has returned, and the last error is each thread's own.
TEST(Win32, ThreadsRunAndAreWaitedFor) {
  CRITICAL_SECTION gate;
  InitializeCriticalSection(&gate);
  EnterCriticalSection(&gate);
  ThreadWork work;
  work.gate = &gate;
  SetLastError(ERROR_FILE_NOT_FOUND);
  const HANDLE thread = CreateThread(nullptr, 0, Work, &work, 0, nullptr);
  ASSERT_NE(nullptr, thread);
  // Held at the gate: the thread cannot have returned.
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(thread, 0));
  LeaveCriticalSection(&gate);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, INFINITE));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 0));
  EXPECT_EQ(&work, work.parameter);
  EXPECT_EQ(ERROR_IO_DEVICE, work.lastError);
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
  EXPECT_TRUE(CloseHandle(thread));
  DeleteCriticalSection(&gate);
}

}  // namespace
