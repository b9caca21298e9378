// CnxString::Load over arbitrary bytes, record after record. A load either
// takes one whole, valid record (which Save writes back byte for byte) or
// leaves the string as it was.
#include "foundation/cnx_string.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  testing_streams::StringSource source(std::string(reinterpret_cast<const char*>(data) + 1, size - 1),
                                       PieceFor(data[0]));
  CnxString s;
  s.Set("before");
  for (int records = 0; records < kMaxRecords && !source.AtEnd(); ++records) {
    const std::string old = s.GetString();
    const size_t start = source.Consumed();
    if (s.Load(source) == 1) {
      const std::string record = source.TakenSince(start);
      const size_t length = static_cast<size_t>(s.GetLength());
      FUZZ_CHECK(record.size() == 4 + length + 1);
      testing_streams::StringSink sink;
      FUZZ_CHECK(s.Save(sink) == 1);
      FUZZ_CHECK(sink.taken == record);
      FUZZ_CHECK(NoneNegative(sink.asked));
    } else {
      FUZZ_CHECK(old == s.GetString());
    }
    if (source.Consumed() == start) break;
  }
  FUZZ_CHECK(NoneNegative(source.asked));
  return 0;
}
