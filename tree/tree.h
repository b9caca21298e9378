// duptree: a folder copied file by file on dupsum's road (each block read
// back through a second handle, the copy read from the medium, then put in
// place), and one digest list, DESTINATION.md5, beside the copy's folder.
#ifndef DUPSUM_TREE_TREE_H
#define DUPSUM_TREE_TREE_H

#include <stdint.h>

#include <functional>
#include <map>
#include <string>

#include "foundation/cnx_string.h"
#include "foundation/file.h"
#include "platform/folder.h"
#include "tool/tool.h"

// The whole program, as main runs it: the usage text for fewer than two
// names, else SOURCE's contents copied into DESTINATION; returns the exit
// code (0 when every regular file was copied and proven, else 1).
int RunDuptree(int argc, char** argv);

// What one file's copy came to.
struct CnxTreeFile {
  CnxString hex;         // the MD5 of the verified bytes
  int64_t bytes = 0;
  int throughCache = 0;  // the copy could be read back only through a cache
};

// Called with the source's open handle once a file's copy is proven and just
// before it replaces what stands at its name: 1 to go on, or 0 with the
// last error set (the copy is then discarded).
typedef std::function<int(HANDLE source)> CnxBeforeReplace;

// One regular file's road, as dupsum takes it: the source opened, what
// stands at target checked (a regular file or nothing) and asked whether it
// may be replaced, a new file made beside target in folder (which holds
// target) under the folder's lock, the space set aside, each block written,
// read back and hashed, the flush, the read of the whole copy from the
// medium, the attributes of the file it replaces, and the rename over
// target. kCnxDone with *result; else the outcome (kCnxSystemError with the
// last error), and target as it was. progress, when given, hears of the
// copy and of the read from the medium.
CnxOutcome CopyTreeFile(CnxFolder& folder, const char* source, const char* target,
                        const CnxBeforeReplace& beforeReplace, CnxProgress* progress,
                        CnxTreeFile* result);

// The older list beside DESTINATION: its entries by name, as written (the
// names relative to the list's folder).
class CnxOlderList {
 public:
  // Reads the list at name: 1, also when nothing is there (an empty list);
  // 0 with the last error when it cannot be read.
  int Read(const char* name);
  bool Has(const std::string& name) const { return entries.count(name) != 0; }
  // This run took the file by that name: its line goes.
  void Touch(const std::string& name) { entries.erase(name); }
  // The entries this run did not touch, in the order of their names.
  const std::map<std::string, std::string>& Untouched() const { return entries; }
  bool Exists() const { return exists; }

 private:
  std::map<std::string, std::string> entries;  // name -> hex
  bool exists = false;
};

#endif  // DUPSUM_TREE_TREE_H
