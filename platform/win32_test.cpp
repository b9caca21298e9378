// What the library relies on of the Win32 calls, checked on both builds: the
// real API in the Windows program, our own layer natively.
#include "platform/win32.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <new>
#include <string>
#include <thread>

#include "tests/scratch_folder.h"

namespace {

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

class Win32File : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(scratch.Dir().empty()); }
  std::string Path(const char* name) const { return (scratch.Dir() / name).string(); }
  ScratchFolder scratch{"dupsum-win32"};
};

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
    std::ofstream(Path("file"), std::ios::binary | std::ios::trunc) << data;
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

// The cursor set to a 64-bit position from the start, the cursor or the
// end, and read there; the 32-bit Windows program included.
TEST_F(Win32File, SetFilePointerExMovesTheCursorAnywhere) {
  std::ofstream(Path("file"), std::ios::binary) << "0123456789";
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

}  // namespace
