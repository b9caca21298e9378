// CnxBuffer::Load (through CnxMemoryBuffer) over arbitrary bytes, record
// after record. A load either takes one whole record, leaving the write
// cursor at its end and the read cursor at 0, or changes nothing at all.
#include "fuzz/fuzz_check.h"
#include "stream/memory_buffer.h"

namespace {

// What a refused load must leave alone. The block's address is kept as well, so swapping it for an
// equal copy counts as a change.
struct State {
  std::string content;
  const char* block;
  int writeCursor;
  int readCursor;
};

State Snapshot(CnxMemoryBuffer& b) {
  // A std::string cannot be built from a null pointer, so a buffer without a block counts as empty
  // content.
  return {b.GetData() == nullptr ? std::string() : std::string(b.GetData(), b.GetSize()), b.GetData(),
          b.GetWritePosition(), b.GetReadPosition()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  testing_streams::StringSource source(std::string(reinterpret_cast<const char*>(data) + 1, size - 1),
                                       PieceFor(data[0]));
  CnxMemoryBuffer b;
  b.Input("before", 6);
  // Starts the read cursor away from 0, so that a successful load has to move it and a refused one
  // has to leave it.
  b.GetReadCursor().Seek(2);
  for (int records = 0; records < kMaxRecords && !source.AtEnd(); ++records) {
    const State old = Snapshot(b);
    const size_t start = source.Consumed();
    if (b.Load(source) == 1) {
      const std::string record = source.TakenSince(start);
      const int n = b.GetSize();
      // A record is 4 bytes and then the content: 3 bytes of content take 7.
      FUZZ_CHECK(record.size() == 4 + static_cast<size_t>(n));
      FUZZ_CHECK(b.GetWritePosition() == n && b.GetReadPosition() == 0);
      FUZZ_CHECK(b.GetData() == nullptr ? n == 0 : b.GetData()[n] == '\0');
      FUZZ_CHECK(b.GetCapacity() >= n);
      testing_streams::StringSink sink;
      FUZZ_CHECK(b.Save(sink) == 1);
      FUZZ_CHECK(sink.taken == record);
      FUZZ_CHECK(NoneNegative(sink.asked));
    } else {
      const State now = Snapshot(b);
      FUZZ_CHECK(now.content == old.content && now.block == old.block);
      FUZZ_CHECK(now.writeCursor == old.writeCursor && now.readCursor == old.readCursor);
    }
    // A load that took no bytes would meet the same position again, so the run ends here.
    if (source.Consumed() == start) break;
  }
  FUZZ_CHECK(NoneNegative(source.asked));
  return 0;
}
