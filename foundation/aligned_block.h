// A heap block for reads past the system's cache (FILE_FLAG_NO_BUFFERING),
// which must go into memory aligned to the sector.
#ifndef DUPSUM_FOUNDATION_ALIGNED_BLOCK_H
#define DUPSUM_FOUNDATION_ALIGNED_BLOCK_H

#include <stddef.h>

#include <new>

// 4096 meets Windows' rules and Linux's O_DIRECT on 512e and 4Kn disks alike.
const int kCnxSectorSize = 4096;

// size bytes aligned to kCnxSectorSize, one owner, released as it was taken.
class CnxAlignedBlock {
 public:
  explicit CnxAlignedBlock(int size)
      : block(static_cast<unsigned char*>(
            ::operator new[](static_cast<size_t>(size), std::align_val_t(kCnxSectorSize)))) {}
  ~CnxAlignedBlock() { ::operator delete[](block, std::align_val_t(kCnxSectorSize)); }
  CnxAlignedBlock(const CnxAlignedBlock&) = delete;
  CnxAlignedBlock& operator=(const CnxAlignedBlock&) = delete;

  unsigned char* Get() const { return block; }

 private:
  unsigned char* block;
};

#endif  // DUPSUM_FOUNDATION_ALIGNED_BLOCK_H
