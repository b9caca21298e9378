// The memory a Load takes is bounded by the bytes that actually arrived, not
// by the count the record claims. This program replaces the global operator
// new to count what is allocated while a Load runs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <new>
#include <string>

#include "foundation/cnx_string.h"
#include "stream/memory_buffer.h"
#include "stream/test_streams.h"

namespace {

bool counting = false;
size_t allocatedBytes = 0;
size_t largestBlock = 0;

void* Allocate(size_t n) {
  if (counting) {
    allocatedBytes += n;
    if (n > largestBlock) largestBlock = n;
  }
  void* p = malloc(n == 0 ? 1 : n);
  if (p == nullptr) abort();
  return p;
}

}  // namespace

void* operator new(size_t n) { return Allocate(n); }
void* operator new[](size_t n) { return Allocate(n); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }

namespace {

using testing_streams::StringSource;

std::string Count(int n) {
  return testing_streams::Bytes({(n >> 24) & 0xFF, (n >> 16) & 0xFF, (n >> 8) & 0xFF, n & 0xFF});
}

struct Measured {
  int result;
  size_t bytes;
  size_t largest;
};

template <class Object>
Measured MeasureLoad(Object& object, const std::string& record) {
  StringSource source(record);
  allocatedBytes = 0;
  largestBlock = 0;
  counting = true;
  const int result = object.Load(source);
  counting = false;
  return {result, allocatedBytes, largestBlock};
}

// Besides its chunks a Load allocates the chunk objects and the list's
// array of pointers: a few hundred bytes for these records.
const size_t kOverhead = 1024;

TEST(LoadMemory, AHostileStringCountCostsOneChunkBeyondTheData) {
  struct Case {
    int count;
    size_t delivered;  // body bytes behind the count, none of them NUL
    size_t bound;      // delivered + the next chunk's limit + overhead
  } const cases[] = {
      {0x7FFFFFF0, 10, 10 + 256 + kOverhead},
      {0x7FFFFFFF, 0, 256 + kOverhead},
      {0x7FFFFFF0, 300, 300 + 25600 + kOverhead},
      {0x7FFFFFF0, 30000, 30000 + 1048576 + kOverhead},
  };
  for (const Case& c : cases) {
    CnxString s;
    s.Set("kept");
    const Measured m = MeasureLoad(s, Count(c.count) + std::string(c.delivered, 'a'));
    EXPECT_EQ(0, m.result);
    EXPECT_STREQ("kept", s.GetString());
    EXPECT_LE(m.bytes, c.bound) << c.delivered;
    EXPECT_LE(m.largest, 1048576u + 128u) << c.delivered;
  }
}

TEST(LoadMemory, AHostileBufferCountCostsOneChunkBeyondTheData) {
  struct Case {
    int count;
    size_t delivered;
    size_t bound;
  } const cases[] = {
      {0x7FFFFFF0, 10, 10 + 4096 + kOverhead},
      {0x7FFFFFFF, 0, 4096 + kOverhead},
      {0x7FFFFFF0, 100000, 100000 + 4096 + 25 * kOverhead},
  };
  for (const Case& c : cases) {
    CnxMemoryBuffer b;
    b.Input("kept", 4);
    const Measured m = MeasureLoad(b, Count(c.count) + std::string(c.delivered, 'a'));
    EXPECT_EQ(0, m.result);
    EXPECT_EQ("kept", std::string(b.GetData(), b.GetSize()));
    EXPECT_LE(m.bytes, c.bound) << c.delivered;
    EXPECT_LE(m.largest, 4096u + 128u) << c.delivered;
  }
}

}  // namespace
