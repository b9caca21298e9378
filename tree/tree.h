// duptree: a folder copied file by file on dupsum's road (each block read
// back through a second handle, the copy read from the medium, then put in
// place), and one digest list, DESTINATION.md5, beside the copy's folder.
#ifndef DUPSUM_TREE_TREE_H
#define DUPSUM_TREE_TREE_H

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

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
  std::string hex;       // the MD5 of the verified bytes
  int64_t bytes = 0;
  int throughCache = 0;  // the copy could be read back only through a cache
};

// The regular files of one folder of the tree, a group at a time, each on
// dupsum's road: Add takes a file's first steps (the source opened, what
// stands at target checked and asked whether it may be replaced, a new file
// made beside target under the folder's lock, the space set aside, each
// block written, read back through a handle opened from the writer's and
// hashed); Finish the rest for the whole group: one flush of all the new
// files (CnxFlushTogether), the read of each copy from the medium, the
// attributes of the file it replaces, the renames, and one flush of the
// folder's names. A file that fails anywhere keeps its older copy.
class CnxTreeBatch {
 public:
  // Called just before a proven copy replaces what stands at its name, with
  // its name relative to SOURCE and the source's open handle: 1 to go on, or
  // 0 with the last error set (the copy is then discarded).
  typedef std::function<int(const std::string& relative, HANDLE source)> Replace;
  // What each file came to, in the order of the group: kCnxDone with what
  // was copied, else the outcome (kCnxSystemError with the last error).
  typedef std::function<void(const std::string& relative, CnxOutcome outcome,
                             const CnxTreeFile& file)>
      Report;

  explicit CnxTreeBatch(CnxFolder& folder);  // the folder that holds the targets
  ~CnxTreeBatch();  // the new files of a group not finished are removed
  CnxTreeBatch(const CnxTreeBatch&) = delete;
  CnxTreeBatch& operator=(const CnxTreeBatch&) = delete;

  // kCnxDone when the file joined the group; else the outcome, and nothing
  // of it is left. progress, when given, hears of the copy.
  CnxOutcome Add(const char* source, const char* target, const std::string& relative,
                 CnxProgress* progress);
  // The group is flushed once it holds this many files or bytes: enough that
  // a flush costs little per file, few enough that the handles held and the
  // data not yet on the medium stay small.
  bool Full() const { return members.size() >= 64 || bytes >= (int64_t{64} << 20); }
  bool Empty() const { return members.empty(); }
  // Takes the group's other steps; a request to stop is heeded before each
  // file's read from the medium and before each rename (Interrupted then
  // says so), the renames made by then flushed and reported.
  void Finish(const Replace& beforeReplace, const Report& report, CnxProgress* progress);
  int Interrupted() const { return interrupted; }

 private:
  struct Member;
  struct MediumReads;
  CnxFolder& folder;
  std::vector<std::unique_ptr<Member>> members;
  int64_t bytes = 0;
  int interrupted = 0;
};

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
