// The folder that a run puts its files into, opened once: the lock that
// every run into that folder takes while it makes its new files and while it
// puts them in place, so that two runs onto one destination take those steps
// in turn; and the removal of the new files that killed runs left there.
#ifndef DUPSUM_PLATFORM_FOLDER_H
#define DUPSUM_PLATFORM_FOLDER_H

#include <stddef.h>

#include "platform/win32.h"

// What stands under a name in a folder, a link not followed.
enum CnxEntryKind {
  kCnxNothingThere,
  kCnxRegularEntry,
  kCnxLinkEntry,   // a symbolic link (on Windows a reparse point that is no folder)
  kCnxOtherEntry,  // a folder, a device, a FIFO, a socket
  kCnxEntryUnknown,  // it cannot be asked: the last error says why
};

class CnxFolder {
 public:
  CnxFolder() = default;
  ~CnxFolder();  // Unlock, then the folder closed
  CnxFolder(const CnxFolder&) = delete;
  CnxFolder& operator=(const CnxFolder&) = delete;

  // Opens the folder that holds the file named name (the name up to its last
  // component; the working folder for a name without one), as it is now:
  // 1, or 0 with the last error (a missing folder: ERROR_PATH_NOT_FOUND).
  int Open(const char* name);
  // 1 when both objects have one folder open.
  int IsSameFolder(const CnxFolder& other) const;
  // 1 when this folder's lock is to be taken before other's, so that runs
  // that take both never wait for each other in a circle.
  int LocksBefore(const CnxFolder& other) const;

  // Waits for the folder's lock, which every run into the folder takes, and
  // holds it until Unlock: 1, or 0 with the last error. Where the folder's
  // file system has no such lock, or the folder can be searched but not
  // read, 1 without it: the run goes on as it would have alone.
  int Lock();
  void Unlock();

  // The steps in the folder, on names of its files (the last components of
  // the names given are taken). On POSIX each goes through the descriptor
  // that Open made, so that no folder on the folder's path turned since
  // into a link, or swapped for another folder, can send it elsewhere.
  //
  // A new file, created where nothing is (CREATE_NEW), open for writing in
  // sequence and for asking who it is, as CnxWinWritableFile::OpenNew opens
  // one: its handle, or INVALID_HANDLE_VALUE with the last error (a name
  // that is taken: ERROR_FILE_EXISTS).
  HANDLE CreateNew(const char* name);
  // What stands at name now.
  CnxEntryKind KindOf(const char* name);
  // Renames the file named from over to, replacing a file there only when
  // replace is 1, and puts the rename on the medium before it returns. 1, or
  // 0 with the last error. On Windows no file can be replaced or moved while
  // another program has it open, if only for a moment (another run asking
  // which file it is, an indexer): the rename is tried again a few times.
  int Rename(const char* from, const char* to, int replace);
  // As Rename, but the rename is not put on the medium before it returns:
  // SyncNames puts there every rename made in the folder until then, so
  // that a group of renames costs one flush of the folder. On Windows the
  // rename is written through all the same, and SyncNames has nothing to do.
  int RenameUnsynced(const char* from, const char* to, int replace);
  // Puts the folder's names on the medium: 1, or 0 with the last error.
  int SyncNames();
  // As Rename, never over a file, of the file at from only when it is not
  // the file open at keep (the source, refused with ERROR_ACCESS_DENIED). On
  // POSIX the rename moves the name, never a file that a link leads to. On
  // Windows the file first gets the new name as a second one (a hard link;
  // a rename through its handle where the file system has none), and the
  // old name is removed: wine's calls by name act on the file that a link
  // leads to when they are made, which a link turned meanwhile can make the
  // source.
  int MoveAside(const char* from, const char* to, HANDLE keep);
  // Removes the file at name: 1, or 0 with the last error.
  int Remove(const char* name);

  // Marks a new file of this run, open at file, as held by a live run: a
  // later run's RemoveLeftovers passes it by for as long as this handle is
  // open. Called under the lock, at once after the file is made.
  static void HoldNewFile(HANDLE file);
  // Under the lock: removes each regular file of the folder whose name is
  // prefix and then letters of [0-9a-z], and that no live run holds. What
  // cannot be asked or removed is passed by; the last error is left alone.
  void RemoveLeftovers(const char* prefix, size_t letters);
  // Whether name is prefix and then letters of [0-9a-z]: a new file's name.
  static bool IsLeftoverName(const char* name, const char* prefix, size_t letters);

 private:
  void Close();

  HANDLE folder = INVALID_HANDLE_VALUE;
  HANDLE lock = nullptr;  // Windows: the folder's mutex while it is held
  int locked = 0;
  int searchOnly = 0;  // POSIX: opened only to be searched (O_PATH)
  DWORD volume = 0, indexHigh = 0, indexLow = 0;
  char* path = nullptr;  // Windows: the folder's name, which its steps join to names
};

#endif  // DUPSUM_PLATFORM_FOLDER_H
