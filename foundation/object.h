// CnxObject: the root of the library's persistable classes.
#ifndef DUPSUM_FOUNDATION_OBJECT_H
#define DUPSUM_FOUNDATION_OBJECT_H

class CnxInputStream;   // a byte sink (stream/stream.h)
class CnxOutputStream;  // a byte source (stream/stream.h)

class CnxObject {
 public:
  // A code per class; persistence writes none of it.
  virtual int GetClassCode() = 0;
  // Writes the object's record where the sink stands: 1 when the sink took it all.
  virtual int Save(CnxInputStream& sink) = 0;
  // Reads one record from where the source stands: 1 when a whole, valid
  // record arrived and the object now holds it; on 0 the object is unchanged.
  virtual int Load(CnxOutputStream& source) = 0;
  virtual ~CnxObject() {}
};

#endif  // DUPSUM_FOUNDATION_OBJECT_H
