// Saves a string and a buffer into a memory buffer, one record after the
// other, then loads both back from it and prints what came back.
//
// Build it against the installed library, with CMake (CMakeLists.txt here)
// or with pkg-config:
//   g++ -std=c++17 save_load.cpp $(pkg-config --cflags --libs cnx) -o save_load
#include <stdio.h>
#include <string.h>

#include "foundation/cnx_string.h"
#include "stream/memory_buffer.h"

namespace {

void PrintBytes(const char* label, const CnxMemoryBuffer& buffer) {
  printf("%s (%d bytes):", label, buffer.GetSize());
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(buffer.GetData());
  for (int i = 0; i < buffer.GetSize(); ++i) printf(" %02x", bytes[i]);
  printf("\n");
}

}  // namespace

int main() {
  CnxString name;
  name.Set("dupsum");
  CnxMemoryBuffer digest;
  const unsigned char md5Head[] = {0xc1, 0x29, 0x1f, 0x99};
  digest.Input(md5Head, sizeof md5Head);

  // A memory buffer is a sink (its write cursor) and a source (its read
  // cursor) at once. Each Save writes a record where the write cursor
  // stands: a 4-byte count, most significant byte first, then the body.
  CnxMemoryBuffer records;
  if (!name.Save(records) || !digest.Save(records)) {
    fprintf(stderr, "save_load: could not save\n");
    return 1;
  }
  PrintBytes("saved", records);

  // The read cursor is still at 0. Records carry no type, so they are
  // loaded in the order they were saved; each Load takes exactly its own.
  CnxString loadedName;
  CnxMemoryBuffer loadedDigest;
  if (!loadedName.Load(records) || !loadedDigest.Load(records)) {
    fprintf(stderr, "save_load: could not load\n");
    return 1;
  }
  printf("string \"%s\" (%d characters)\n", loadedName.GetString(), loadedName.GetLength());
  PrintBytes("buffer", loadedDigest);

  const bool same = loadedName.IsEqual(name) && loadedDigest.GetSize() == digest.GetSize() &&
                    memcmp(loadedDigest.GetData(), digest.GetData(), digest.GetSize()) == 0;
  printf("%s\n", same ? "loaded as saved" : "loaded something else");
  return same ? 0 : 1;
}
