// CnxBuffer: the abstract random-access byte buffer.
//
// A buffer is a sink and a source at once, with a write cursor and a read
// cursor that are independent and both range over 0..size inclusive (size is
// the end: a write there appends, a read there finds nothing). A derived
// class supplies the storage operations; the buffer builds the streams,
// positioned transfers, resizing, scrambling and filling on them. A Reset
// through any of its interfaces empties the whole buffer.
#ifndef DUPSUM_STREAM_BUFFER_H
#define DUPSUM_STREAM_BUFFER_H

#include "foundation/object.h"
#include "stream/straight_media.h"

class CnxBuffer : public CnxIOStraightMedia, public CnxObject {
 public:
  CnxBuffer() : size(0) {}
  // Releases nothing: the storage belongs to the derived class.
  ~CnxBuffer() override {}
  CnxBuffer(const CnxBuffer&) = delete;
  CnxBuffer& operator=(const CnxBuffer&) = delete;

  // 1 for 0 <= target <= GetSize(), for either cursor.
  int IsValidPosition(int target) override;
  // Size 0 and both cursors 0; releases no storage. Returns 0.
  int Reset() override;
  // The buffer's own seeks are those of its write cursor; the read cursor's
  // are GetReadCursor()'s. Member templates, so that they take neither
  // cursor's virtual slot (as a plain function of these signatures would,
  // moving the write cursor through the read cursor's interface too).
  template <int = 0>
  int SeekRelative(int delta) {
    return GetWriteCursor().SeekRelative(delta);
  }
  template <int = 0>
  int Seek(int target) {
    return GetWriteCursor().Seek(target);
  }

  // Storage operations of a derived class. PutBytes copies into the content
  // at the write cursor, GetBytes out of it at the read cursor; both return
  // the count copied and move no cursor. Input and Output make room and clip
  // before calling them.
  virtual int PutBytes(const void* bytes, int length) = 0;
  virtual int GetBytes(void* bytes, int length) = 0;
  // Releases the storage, then empties the buffer as Reset does.
  virtual int Free() = 0;
  // Size newSize, content kept. Reached through SetSize when it grows.
  virtual int Grow(int newSize) = 0;
  // Size newSize, the first newSize bytes kept. Reached through SetSize
  // when it does not grow.
  virtual int Shrink(int newSize) = 0;

  // Seeks the write cursor to target and inputs there; 0 and nothing
  // written when the cursor does not stand at target after the seek. A
  // cursor left beyond a shrunk end stands at its target, so a write there
  // grows the buffer as Input does.
  virtual int InputAt(const void* bytes, int length, int target);
  // Seeks the read cursor to target and outputs from there; 0 and nothing
  // read when the cursor does not stand at target after the seek (and, as
  // with Output, at or beyond the end).
  virtual int OutputAt(void* bytes, int length, int target);
  // Size newSize with storage of exactly that size.
  virtual int SetExactSize(int newSize) = 0;
  // Grow when newSize is above the size, otherwise Shrink (also when equal);
  // returns that operation's result. Moves no cursor. A negative size is
  // refused: nothing changes and the current size is returned.
  virtual int SetSize(int newSize);
  virtual int GetSize() const { return size; }
  // XORs the whole content with the scrambler's stream, seeded once with
  // seed, in pieces of 512 bytes through Output and Input; leaves both
  // cursors at the end. 1 on success, 0 when a piece could not be moved whole.
  virtual int Scramble(unsigned seed);
  // Sets every content byte to fillByte, one Input each; size and cursors
  // stay. Returns the result of seeking the write cursor back.
  virtual int Fill(char fillByte);

  // Writes at the write cursor, growing the buffer to the end of the written
  // bytes when they cross it; advances the cursor; returns the count taken.
  // Even a length of 0 grows the buffer to a cursor left beyond its end.
  // Takes nothing when length is negative, when the end would pass the
  // largest int, or when the derived class's growth made no room for the
  // bytes (PutBytes is never asked to write beyond the size).
  int Input(const void* bytes, int length) override;
  // Reads from the read cursor up to the end; advances the cursor; returns
  // the count, 0 at or beyond the end.
  int Output(void* bytes, int length) override;

  int GetClassCode() override;  // 65
  // Buffer record: 32-bit count (the size, network order), then the content.
  // Loads into the whole buffer: on success it holds the record's body, the
  // write cursor at its end and the read cursor at 0.
  int Load(CnxOutputStream& source) override;

 protected:
  int size;
};

#endif  // DUPSUM_STREAM_BUFFER_H
