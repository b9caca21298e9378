// Straight (linear) media: a cursor over signed 32-bit positions, and the
// classes that pair cursors with the sink and the source.
//
// CnxIOStraightMedia is both halves by ordinary multiple inheritance, so it
// holds two independent cursors: the input half's is the write cursor, the
// output half's the read cursor. None of these classes is deleted through
// its own type; a concrete medium is destroyed through itself or through
// CnxObject.
#ifndef DUPSUM_STREAM_STRAIGHT_MEDIA_H
#define DUPSUM_STREAM_STRAIGHT_MEDIA_H

#include "stream/stream.h"

// a + b wrapped around at 32 bits, computed without signed overflow.
int CnxAddWrapped(int a, int b);

// A cursor that moves only to positions the medium accepts.
class CnxLowLevelStraightMedia {
 public:
  // 1 when the medium accepts target as a position, else 0.
  virtual int IsValidPosition(int target) = 0;
  // Moves by delta (wrapping at 32 bits) when IsValidPosition returns exactly
  // 1 for the result; returns the position, moved or not.
  virtual int SeekRelative(int delta);
  // Moves to target when IsValidPosition returns exactly 1 for it; returns the
  // position, moved or not.
  virtual int Seek(int target);
  // Back to 0 without asking IsValidPosition; returns 0.
  virtual int Reset();

  int GetPosition() const { return position; }

 protected:
  CnxLowLevelStraightMedia() : position(0) {}
  ~CnxLowLevelStraightMedia() = default;

 private:
  int position;
};

// A cursor and a sink. Its Reset is the Reset of both bases.
class CnxInputStraightMedia : public CnxLowLevelStraightMedia, public CnxInputStream {
 public:
  // The cursor to 0, then the sink's own Reset; returns 0.
  int Reset() override;

 protected:
  CnxInputStraightMedia() = default;
  ~CnxInputStraightMedia() = default;
};

// A cursor and a source. Its Reset is the Reset of both bases.
class CnxOutputStraightMedia : public CnxLowLevelStraightMedia, public CnxOutputStream {
 public:
  // The cursor to 0, then the source's own Reset; returns 0.
  int Reset() override;

 protected:
  CnxOutputStraightMedia() = default;
  ~CnxOutputStraightMedia() = default;
};

// A sink with a write cursor and a source with a read cursor, independent of
// each other. The cursors' operations are reached through GetWriteCursor()
// and GetReadCursor(), since each half has them.
class CnxIOStraightMedia : public CnxInputStraightMedia, public CnxOutputStraightMedia {
 public:
  // Both halves' Reset, input first, each through its own slot: on a plain
  // medium both cursors become 0; where a derived class overrides Reset (a
  // buffer, in all its slots), that Reset, so that a Reset through this
  // interface is the one through every other. Returns 0. It is no virtual
  // operation itself: a Reset through one half's sink, source or cursor
  // stays that half's own. A member template only because a template never
  // overrides: a plain function of this signature would take both halves'
  // Reset slots.
  template <int = 0>
  int Reset() {
    static_cast<CnxInputStraightMedia&>(*this).Reset();
    static_cast<CnxOutputStraightMedia&>(*this).Reset();
    return 0;
  }

  CnxInputStraightMedia& GetWriteCursor() { return *this; }
  CnxOutputStraightMedia& GetReadCursor() { return *this; }
  int GetWritePosition() const { return CnxInputStraightMedia::GetPosition(); }
  int GetReadPosition() const { return CnxOutputStraightMedia::GetPosition(); }

 protected:
  CnxIOStraightMedia() = default;
  ~CnxIOStraightMedia() = default;
  // Both cursors and both halves' own Reset, whatever a derived class
  // overrides: for that class's Reset to call.
  void ResetBothHalves() {
    CnxInputStraightMedia::Reset();
    CnxOutputStraightMedia::Reset();
  }
};

#endif  // DUPSUM_STREAM_STRAIGHT_MEDIA_H
