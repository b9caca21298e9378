// CnxAutoDelete3<T>: frees one heap object when it goes out of scope.
#ifndef DUPSUM_FOUNDATION_AUTO_DELETE_H
#define DUPSUM_FOUNDATION_AUTO_DELETE_H

template <class T>
class CnxAutoDelete3 {
 public:
  // Takes ownership of block, which comes from the scalar new T (or is
  // null); an array has a holder of its own.
  explicit CnxAutoDelete3(T* block) : pointer(block) {}
  virtual ~CnxAutoDelete3() {
    if (pointer != nullptr) {
      delete pointer;
      pointer = nullptr;
    }
  }
  CnxAutoDelete3(const CnxAutoDelete3&) = delete;
  CnxAutoDelete3& operator=(const CnxAutoDelete3&) = delete;

  T* Get() const { return pointer; }

 private:
  T* pointer;
};

#endif  // DUPSUM_FOUNDATION_AUTO_DELETE_H
