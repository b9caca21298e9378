/*
 * Carries 32-bit integers over byte streams in network order, returning the stream for chaining,
 * so callers get no word of a short transfer.
 */
#include "stream/stream.h"

#include <stdint.h>

#include "platform/win32.h"

int CnxInputStream::Reset() { return 0; }

CnxInputStream& CnxInputStream::PutInt32(int value) {
  const uint32_t network = htonl(static_cast<uint32_t>(value));
  Input(&network, 4);
  return *this;
}

int CnxOutputStream::Reset() { return 0; }

CnxOutputStream& CnxOutputStream::GetInt32(int& value) {
  if (Output(&value, 4) == 4) {
    value = static_cast<int>(ntohl(static_cast<uint32_t>(value)));
  }
  return *this;
}
