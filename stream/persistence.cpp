// Save and Load of the persistable classes.
//
// Every record is a 32-bit count, most significant byte first, and a body of
// that many bytes: for a string its text and NUL, for a buffer its content.
// A Load collects the body in chunks of bounded size and touches the object
// only once the whole body has arrived and passed its checks, so a count that
// promises more than the source holds costs at most one chunk beyond the
// bytes that came.
#include "foundation/cnx_string.h"
#include "foundation/list.h"
#include "stream/buffer.h"
#include "stream/memory_buffer.h"
#include "stream/stream.h"

#include <stdint.h>
#include <string.h>

#include "platform/win32.h"

namespace {

const int kFirstStringChunk = 256;
const int kLargestStringChunk = 1048576;
const int kBufferChunk = 4096;

// The record's count, or -1 when it is negative or its read did not take
// exactly 4 bytes. A source that reports more than it was asked for is as
// untrustworthy as one that delivers less: the bytes would stand unconverted.
// Deciding on the delivered count, not on what a short read leaves in the
// variable, holds on a machine of either byte order.
int ReadCount(CnxOutputStream& source) {
  uint32_t network = 0;
  if (source.Output(&network, 4) != 4) return -1;
  const int count = static_cast<int>(ntohl(network));
  return count < 0 ? -1 : count;
}

}  // namespace

int CnxString::Save(CnxInputStream& sink) {
  const int n = GetLength() + 1;
  sink.PutInt32(n);
  return sink.Input(GetString(), n) == n ? 1 : 0;
}

int CnxString::Load(CnxOutputStream& source) {
  const int count = ReadCount(source);
  // Save never writes a count of 0 (it counts the NUL); without a terminator
  // there is no string to take.
  if (count <= 0) return 0;

  CnxList<CnxMemoryBuffer> chunks;
  int total = 0;
  int limit = kFirstStringChunk;
  while (total < count) {
    CnxMemoryBuffer* chunk = new CnxMemoryBuffer;
    chunk->SetSize(limit + 1);
    chunks.Add(chunk);

    const int asked = count - total < limit ? count - total : limit;
    const int delivered = source.Output(chunk->GetData(), asked);
    if (delivered != asked) return 0;
    total += delivered;

    // A chunk before the last holds no NUL; the last holds its first NUL in
    // its last byte.
    const int expected = total == count ? delivered - 1 : delivered;
    const void* nul = memchr(chunk->GetData(), '\0', static_cast<size_t>(delivered));
    const int measured =
        nul == nullptr ? delivered : static_cast<int>(static_cast<const char*>(nul) - chunk->GetData());
    if (measured != expected) return 0;
    chunk->SetSize(expected);

    limit = limit * 100 < kLargestStringChunk ? limit * 100 : kLargestStringChunk;
  }

  Allocate(count);
  char* text = GetString();
  text[count - 1] = '\0';
  int at = 0;
  for (int i = 0; i < chunks.GetCount(); ++i) {
    CnxMemoryBuffer* chunk = chunks.GetAt(i);
    memcpy(text + at, chunk->GetData(), static_cast<size_t>(chunk->GetSize()));
    at += chunk->GetSize();
  }
  return 1;
}

int CnxMemoryBuffer::Save(CnxInputStream& sink) {
  const int n = GetSize();
  sink.PutInt32(n);
  const char* content = GetData() != nullptr ? GetData() : "";
  return sink.Input(content, n) == n ? 1 : 0;
}

int CnxBuffer::Load(CnxOutputStream& source) {
  const int count = ReadCount(source);
  if (count < 0) return 0;

  CnxList<CnxMemoryBuffer> chunks;
  int total = 0;
  while (total < count) {
    const int a = count - total < kBufferChunk ? count - total : kBufferChunk;
    CnxMemoryBuffer* chunk = new CnxMemoryBuffer;
    chunk->SetSize(a);
    chunks.Add(chunk);
    if (source.Output(chunk->GetData(), a) != a) return 0;
    total += a;
  }

  Free();
  SetSize(count);
  for (int i = 0; i < chunks.GetCount(); ++i) {
    CnxMemoryBuffer* chunk = chunks.GetAt(i);
    if (Input(chunk->GetData(), chunk->GetSize()) < chunk->GetSize()) return 0;
  }
  return 1;
}
