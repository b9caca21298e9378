// The library's byte sink and byte source.
//
// The names speak from the stream's side: bytes are put into a
// CnxInputStream with Input (a Save writes to one) and taken out of a
// CnxOutputStream with Output (a Load reads from one). Neither is deleted
// through these interfaces, so their destructors are not virtual.
#ifndef DUPSUM_STREAM_STREAM_H
#define DUPSUM_STREAM_STREAM_H

class CnxInputStream {
 public:
  // Puts up to length bytes into the sink; returns how many it took.
  virtual int Input(const void* bytes, int length) = 0;
  // Does nothing here; returns 0.
  virtual int Reset();

  // Puts value as 4 bytes, most significant first. How many of them the
  // sink took is not examined.
  CnxInputStream& PutInt32(int value);

 protected:
  CnxInputStream() = default;
  ~CnxInputStream() = default;
};

class CnxOutputStream {
 public:
  // Delivers up to length bytes into bytes; returns how many, 0 when
  // nothing is left.
  virtual int Output(void* bytes, int length) = 0;
  // Does nothing here; returns 0.
  virtual int Reset();

  // Takes 4 bytes, most significant first, into value. When fewer arrive
  // nothing is converted: they lie in value's first bytes as they came and
  // its other bytes keep their old contents, so a caller that must see a
  // short read presets value (a preset of -1 stays negative on a
  // little-endian machine).
  CnxOutputStream& GetInt32(int& value);

 protected:
  CnxOutputStream() = default;
  ~CnxOutputStream() = default;
};

#endif  // DUPSUM_STREAM_STREAM_H
