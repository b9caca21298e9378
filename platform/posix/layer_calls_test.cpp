// What our Win32 layer makes of the C library's awkward answers: calls
// interrupted by a signal, writes that stop short or make no progress, and
// a file that opens but cannot then be examined. The C library's calls are
// replaced through the system-call table.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/flush.h"
#include "platform/paths.h"
#include "platform/posix/handles.h"
#include "platform/posix/overlapped_reads.h"
#include "platform/testing/syscall_override.h"
#include "platform/win32.h"
#include "tests/scratch_folder.h"
#include "tests/test_files.h"

namespace {

class LayerCalls : public InScratchFolder<> {
 protected:
  void TearDown() override { CnxSyscallOverride::RestoreAll(); }
  std::string Path() const { return InScratchFolder::Path("file"); }
  HANDLE Create() const {
    return CreateFileA(Path().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       CREATE_ALWAYS, 0, nullptr);
  }
  HANDLE OpenToRead() const {
    return CreateFileA(Path().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
  }
  std::string Contents() const { return ::Contents(Path()); }
};

// Each replacement misbehaves for a while, then passes the call on.
int interruptions;
ssize_t InterruptedRead(int fd, void* buffer, size_t count) {
  if (interruptions > 0) {
    --interruptions;
    errno = EINTR;
    return -1;
  }
  return CnxSyscallOverride::Real_read()(fd, buffer, count);
}

ssize_t InterruptedWrite(int fd, const void* buffer, size_t count) {
  if (interruptions > 0) {
    --interruptions;
    errno = EINTR;
    return -1;
  }
  return CnxSyscallOverride::Real_write()(fd, buffer, count);
}

int InterruptedSync(int fd) {
  if (interruptions > 0) {
    --interruptions;
    errno = EINTR;
    return -1;
  }
  return CnxSyscallOverride::Real_fdatasync()(fd);
}

int InterruptedOpen(const char* name, int flags, ...) {
  if (interruptions > 0) {
    --interruptions;
    errno = EINTR;
    return -1;
  }
  return CnxSyscallOverride::Real_open()(name, flags, 0666);  // the layer's one mode
}

int folderInterruptions;
int InterruptedFolderSync(int fd) {
  if (folderInterruptions > 0) {
    --folderInterruptions;
    errno = EINTR;
    return -1;
  }
  return CnxSyscallOverride::Real_fsync()(fd);
}

ssize_t ThreeBytesAtATime(int fd, const void* buffer, size_t count) {
  return CnxSyscallOverride::Real_write()(fd, buffer, count < 3 ? count : 3);
}

ssize_t NoProgress(int, const void*, size_t) { return 0; }

int FstatFails(int, struct stat*) noexcept {
  errno = EIO;
  return -1;
}

int closes;
int CountedClose(int fd) {
  ++closes;
  return CnxSyscallOverride::Real_close()(fd);
}

TEST_F(LayerCalls, InterruptedCallsAreRetried) {
  interruptions = 3;
  CnxSyscallOverride::Set_open(InterruptedOpen);
  HANDLE w = Create();
  ASSERT_NE(INVALID_HANDLE_VALUE, w);
  EXPECT_EQ(0, interruptions);
  interruptions = 3;
  CnxSyscallOverride::Set_write(InterruptedWrite);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(w, "retried", 7, &written, nullptr));
  EXPECT_EQ(7u, written);
  // The file's data, then its folder's names.
  interruptions = 2;
  folderInterruptions = 2;
  CnxSyscallOverride::Set_fdatasync(InterruptedSync);
  CnxSyscallOverride::Set_fsync(InterruptedFolderSync);
  EXPECT_TRUE(FlushFileBuffers(w));
  EXPECT_EQ(0, interruptions);
  EXPECT_EQ(0, folderInterruptions);
  CloseHandle(w);

  // The open still has its interrupted replacement: the read's
  // interruptions are counted from after it.
  HANDLE r = OpenToRead();
  ASSERT_NE(INVALID_HANDLE_VALUE, r);
  interruptions = 3;
  CnxSyscallOverride::Set_read(InterruptedRead);
  char buffer[16] = {};
  DWORD read = 0;
  EXPECT_TRUE(ReadFile(r, buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ("retried", std::string(buffer, read));
  EXPECT_EQ(0, interruptions);
  CloseHandle(r);
}

TEST_F(LayerCalls, AShortWriteGoesOnFromWhereItStopped) {
  CnxSyscallOverride::Set_write(ThreeBytesAtATime);
  HANDLE w = Create();
  ASSERT_NE(INVALID_HANDLE_VALUE, w);
  const std::string text = "0123456789abcdefghij";
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(w, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
  EXPECT_EQ(text.size(), written);
  CloseHandle(w);
  EXPECT_EQ(text, Contents());
}

TEST_F(LayerCalls, AWriteThatMakesNoProgressIsAFullDisk) {
  HANDLE w = Create();
  ASSERT_NE(INVALID_HANDLE_VALUE, w);
  CnxSyscallOverride::Set_write(NoProgress);
  DWORD written = 99;
  EXPECT_FALSE(WriteFile(w, "x", 1, &written, nullptr));
  EXPECT_EQ(0u, written);
  EXPECT_EQ(ERROR_DISK_FULL, GetLastError());
  CloseHandle(w);
}

TEST_F(LayerCalls, AFileThatCannotBeExaminedIsNotOpened) {
  HANDLE w = Create();
  ASSERT_NE(INVALID_HANDLE_VALUE, w);
  CloseHandle(w);
  closes = 0;
  CnxSyscallOverride::Set_fstat(FstatFails);
  CnxSyscallOverride::Set_close(CountedClose);
  EXPECT_EQ(INVALID_HANDLE_VALUE, OpenToRead());
  EXPECT_EQ(ERROR_IO_DEVICE, GetLastError());
  EXPECT_EQ(1, closes) << "the descriptor that was opened must be closed again";
}

int writeBehinds;
int writeBehindFd;
int WriteBehindFails(int fd, off64_t, off64_t, unsigned int) {
  ++writeBehinds;
  writeBehindFd = fd;
  errno = EIO;
  return -1;
}

// Each open's descriptor moved to 1024 or above, past the numbers that
// select() and a table of 1024 entries by descriptor know.
int HighOpen(const char* name, int flags, ...) {
  const int fd = CnxSyscallOverride::Real_open()(name, flags, 0666);  // the layer's one mode
  if (fd < 0) return fd;
  const int high = fcntl(fd, F_DUPFD_CLOEXEC, 1024);
  const int e = errno;
  close(fd);
  errno = e;
  return high;
}

// A file written in sequence asks the kernel to write behind it after every
// 8 MiB, whatever its descriptor's number; a failure there is no failure of
// the write (the flush reports what did not reach the medium).
TEST_F(LayerCalls, WriteBehindIsOnlyAHint) {
  struct rlimit limit;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
  const struct rlimit before = limit;
  if (limit.rlim_cur < 2048 && limit.rlim_max >= 2048) {
    limit.rlim_cur = 2048;
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &limit)) << strerror(errno);
  }
  const bool highDescriptors = limit.rlim_cur >= 2048;
  if (!highDescriptors) {
    printf("at most %ld descriptors: no row above 1023\n", static_cast<long>(limit.rlim_cur));
  }
  const struct {
    const char* what;
    DWORD flags;
    bool high;
    int asks;  // for 20 MiB
  } cases[] = {
      {"written in sequence", FILE_FLAG_SEQUENTIAL_SCAN, false, 2},
      {"written in sequence, descriptor above 1023", FILE_FLAG_SEQUENTIAL_SCAN, true, 2},
      {"not said to be sequential", 0, false, 0},
  };
  CnxSyscallOverride::Set_sync_file_range(WriteBehindFails);
  const std::string block(1 << 20, 'w');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.high && !highDescriptors) continue;
    CnxSyscallOverride::Set_open(c.high ? HighOpen : nullptr);
    writeBehinds = 0;
    writeBehindFd = -1;
    HANDLE w = CreateFileA(Path().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, CREATE_ALWAYS, c.flags, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, w);
    const int fd = cnx_posix::HandleToFd(w);
    EXPECT_EQ(c.high, fd >= 1024) << fd;
    for (int i = 0; i < 20; ++i) {
      DWORD written = 0;
      ASSERT_TRUE(WriteFile(w, block.data(), static_cast<DWORD>(block.size()), &written, nullptr));
      ASSERT_EQ(block.size(), written);
    }
    EXPECT_TRUE(FlushFileBuffers(w));
    CloseHandle(w);
    EXPECT_EQ(c.asks, writeBehinds);
    if (c.asks > 0) {
      EXPECT_EQ(fd, writeBehindFd);
    }
  }
  CnxSyscallOverride::RestoreAll();
  EXPECT_EQ(0, setrlimit(RLIMIT_NOFILE, &before));
}

// The folders that fsync was given, by inode: which folder a flush
// synchronised.
std::vector<ino_t> syncedFolders;
int RecordedSync(int fd) {
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) syncedFolders.push_back(st.st_ino);
  return CnxSyscallOverride::Real_fsync()(fd);
}

ino_t InodeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Back to the folder the test began in, whatever happens in between.
class KeepWorkingFolder {
 public:
  KeepWorkingFolder() : folder_(getcwd(nullptr, 0)) {}
  ~KeepWorkingFolder() {
    if (folder_ != nullptr && chdir(folder_) != 0) ADD_FAILURE() << "chdir back: " << strerror(errno);
    free(folder_);
  }
  KeepWorkingFolder(const KeepWorkingFolder&) = delete;
  KeepWorkingFolder& operator=(const KeepWorkingFolder&) = delete;

 private:
  char* folder_;
};

// The flush of a new file synchronises the folder that holds it: that of the
// file a symbolic link leads to, not the link's own; the folder as it was
// when the file was created, whatever the working folder is at the flush.
TEST_F(LayerCalls, TheFolderThatHoldsTheNewFileIsSynchronised) {
  const std::string top = dir.string();
  ASSERT_EQ(0, mkdir((top + "/links").c_str(), 0777));
  ASSERT_EQ(0, mkdir((top + "/files").c_str(), 0777));
  ASSERT_EQ(0, symlink("../files/target", (top + "/links/link").c_str()));
  const struct {
    const char* what;
    const char* workIn;    // the working folder at the create, under top
    const char* name;      // the name created
    const char* moveTo;    // the working folder at the flush, under top
    const char* holder;    // the folder that must be synchronised, under top
    const char* fileThere; // where the new file lies, under top
  } cases[] = {
      {"a symbolic link into another folder", "", "links/link", "", "files", "files/target"},
      {"a bare name, then chdir", "files", "bare", "links", "files", "files/bare"},
      {"a name in a subfolder, then chdir", "", "files/sub", "links", "files", "files/sub"},
  };
  KeepWorkingFolder keep;
  CnxSyscallOverride::Set_fsync(RecordedSync);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(0, chdir((top + "/" + c.workIn).c_str()));
    syncedFolders.clear();
    const HANDLE h = CreateFileA(c.name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    ASSERT_EQ(0, chdir((top + "/" + c.moveTo).c_str()));
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, "data", 4, &written, nullptr));
    EXPECT_TRUE(FlushFileBuffers(h));
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(std::vector<ino_t>{InodeOf(top + "/" + c.holder)}, syncedFolders);
    EXPECT_EQ(4, std::filesystem::file_size(top + "/" + c.fileThere));
  }
}

int folderOpenErrno;
int FolderOpenFails(const char* name, int flags, ...) {
  if ((flags & O_DIRECTORY) != 0) {
    errno = folderOpenErrno;
    return -1;
  }
  return CnxSyscallOverride::Real_open()(name, flags, 0666);  // the layer's one mode
}

int datasyncs;
int CountedDatasync(int fd) {
  ++datasyncs;
  return CnxSyscallOverride::Real_fdatasync()(fd);
}

// A folder that the process may not open (a write-only one) cannot be
// synchronised, and that is no failure: the file's own flush is made. Any
// other reason the folder cannot be opened fails the flush.
TEST_F(LayerCalls, AFolderThatMayNotBeOpenedIsNotSynchronised) {
  const struct {
    int error;
    bool flushed;
    DWORD code;
  } cases[] = {
      {EACCES, true, ERROR_SUCCESS},
      {EPERM, true, ERROR_SUCCESS},
      {EIO, false, ERROR_IO_DEVICE},
  };
  CnxSyscallOverride::Set_open(FolderOpenFails);
  CnxSyscallOverride::Set_fdatasync(CountedDatasync);
  CnxSyscallOverride::Set_fsync(RecordedSync);
  for (const auto& c : cases) {
    SCOPED_TRACE(strerror(c.error));
    folderOpenErrno = c.error;
    datasyncs = 0;
    syncedFolders.clear();
    HANDLE w = Create();
    ASSERT_NE(INVALID_HANDLE_VALUE, w);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(c.flushed, FlushFileBuffers(w) != FALSE);
    EXPECT_EQ(c.code, GetLastError());
    EXPECT_EQ(1, datasyncs);
    EXPECT_TRUE(syncedFolders.empty());
    CloseHandle(w);
  }
}

// A file system without O_DIRECT: open refuses it with EINVAL. Only opens
// of existing files meet it, so no mode is passed on.
int directRefusals;
int NoDirect(const char* name, int flags, ...) {
  if ((flags & O_DIRECT) != 0) {
    ++directRefusals;
    errno = EINVAL;
    return -1;
  }
  return CnxSyscallOverride::Real_open()(name, flags);
}

int drops;
int dropError;  // what the drop of cached pages answers: 0, or an errno
int CountedAdvice(int fd, off_t offset, off_t length, int advice) noexcept {
  const auto real = CnxSyscallOverride::Real_posix_fadvise();
  if (advice != POSIX_FADV_DONTNEED) return real(fd, offset, length, advice);
  ++drops;
  if (offset != 0 || length != 0) return EINVAL;  // the whole file, or the test fails
  if (dropError != 0) return dropError;
  return real(fd, offset, length, advice);
}

// Pages of the file in the page cache, by mincore on a mapping of it.
long ResidentPages(const std::string& path, long size) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  void* map = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return -1;
  const long page = sysconf(_SC_PAGESIZE);
  std::string resident(static_cast<size_t>((size + page - 1) / page), '\0');
  long count = -1;
  unsigned char* pages = reinterpret_cast<unsigned char*>(&resident[0]);
  if (mincore(map, static_cast<size_t>(size), pages) == 0) {
    count = 0;
    for (const char c : resident) count += c & 1;
  }
  munmap(map, static_cast<size_t>(size));
  return count;
}

HANDLE OpenUnbuffered(const std::string& path) {
  return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

// FILE_FLAG_NO_BUFFERING reads past the cache: with O_DIRECT where the file
// system has it, else by dropping the file's cached pages at the open, which
// a flushed file's clean pages allow. A drop that fails fails the open.
TEST_F(LayerCalls, NoBufferingIsODirectOrTheCachedPagesDropped) {
  const long size = 5 * 4096 + 1000;
  std::string data(static_cast<size_t>(size), '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
  HANDLE w = Create();
  ASSERT_NE(INVALID_HANDLE_VALUE, w);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(w, data.data(), static_cast<DWORD>(size), &written, nullptr));
  ASSERT_TRUE(FlushFileBuffers(w));
  CloseHandle(w);

  HANDLE direct = OpenUnbuffered(Path());
  ASSERT_NE(INVALID_HANDLE_VALUE, direct) << "this file system refuses O_DIRECT";
  const int fd = cnx_posix::HandleToFd(direct);
  EXPECT_NE(0, fcntl(fd, F_GETFL) & O_DIRECT);
  CloseHandle(direct);

  CnxSyscallOverride::Set_open(NoDirect);
  CnxSyscallOverride::Set_posix_fadvise(CountedAdvice);
  ASSERT_EQ(data, Contents());  // the whole file in the cache
  ASSERT_GT(ResidentPages(Path(), size), 0);
  directRefusals = drops = dropError = 0;
  HANDLE dropped = OpenUnbuffered(Path());
  ASSERT_NE(INVALID_HANDLE_VALUE, dropped);
  EXPECT_EQ(1, directRefusals);
  EXPECT_EQ(1, drops);
  EXPECT_EQ(0, ResidentPages(Path(), size));
  std::string got(static_cast<size_t>(size) + 10, '\0');
  DWORD read = 0;
  EXPECT_TRUE(ReadFile(dropped, &got[0], static_cast<DWORD>(got.size()), &read, nullptr));
  EXPECT_EQ(data, got.substr(0, read));
  CloseHandle(dropped);

  drops = closes = 0;
  dropError = EIO;
  CnxSyscallOverride::Set_close(CountedClose);
  EXPECT_EQ(INVALID_HANDLE_VALUE, OpenUnbuffered(Path()));
  EXPECT_EQ(ERROR_IO_DEVICE, GetLastError());
  EXPECT_EQ(1, drops);
  EXPECT_EQ(1, closes) << "the descriptor that was opened must be closed again";

  // A buffered open asks for no O_DIRECT and drops nothing.
  drops = directRefusals = 0;
  HANDLE buffered = OpenToRead();
  ASSERT_NE(INVALID_HANDLE_VALUE, buffered);
  CloseHandle(buffered);
  EXPECT_EQ(0, directRefusals + drops);
}

// Reads that return less in the middle of a regular file (FUSE with
// direct_io) are read on: ReadFile returns what was asked, or less only at
// the end of the file. A pipe's read returns what came.
ssize_t AThousandBytesAtATime(int fd, void* buffer, size_t count) {
  return CnxSyscallOverride::Real_read()(fd, buffer, count < 1000 ? count : 1000);
}

// The first read of a count gives a part, the next fails: the read fails.
int readsBeforeTheFailure;
ssize_t PartThenFailure(int fd, void* buffer, size_t count) {
  if (readsBeforeTheFailure-- > 0) {
    return CnxSyscallOverride::Real_read()(fd, buffer, count < 1000 ? count : 1000);
  }
  errno = EIO;
  return -1;
}

TEST_F(LayerCalls, AFailureAfterAShortReadFailsTheRead) {
  Make(Path(), std::string(5000, 'f'));
  readsBeforeTheFailure = 1;
  CnxSyscallOverride::Set_read(PartThenFailure);
  HANDLE r = OpenToRead();
  ASSERT_NE(INVALID_HANDLE_VALUE, r);
  char buffer[4096];
  DWORD read = 0;
  EXPECT_FALSE(ReadFile(r, buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(ERROR_IO_DEVICE, GetLastError());
  CloseHandle(r);
}

TEST_F(LayerCalls, AFilesShortReadsAreReadOnAPipesAreNot) {
  const std::string data(10 * 1000 + 7, 'r');
  Make(Path(), data);
  CnxSyscallOverride::Set_read(AThousandBytesAtATime);
  HANDLE r = OpenToRead();
  ASSERT_NE(INVALID_HANDLE_VALUE, r);
  std::string got(8192, '\0');
  DWORD read = 0;
  EXPECT_TRUE(ReadFile(r, &got[0], 8192, &read, nullptr));
  EXPECT_EQ(8192u, read);
  EXPECT_TRUE(ReadFile(r, &got[0], 8192, &read, nullptr));
  EXPECT_EQ(data.size() - 8192, read);
  EXPECT_TRUE(ReadFile(r, &got[0], 8192, &read, nullptr));
  EXPECT_EQ(0u, read);
  CloseHandle(r);

  int ends[2];
  ASSERT_EQ(0, pipe(ends));
  ASSERT_EQ(3000, write(ends[1], data.data(), 3000));
  const HANDLE reader = cnx_posix::FdToHandle(ends[0]);
  EXPECT_TRUE(ReadFile(reader, &got[0], 8192, &read, nullptr));
  EXPECT_EQ(1000u, read);
  EXPECT_TRUE(CloseHandle(reader));
  close(ends[1]);
}

// A file system that grants O_DIRECT at the open and then refuses its reads
// (EINVAL): the handle reads on through the cache, its clean pages dropped.
int refusedDirectReads;
ssize_t DirectReadRefused(int fd, void* buffer, size_t count) {
  if ((fcntl(fd, F_GETFL) & O_DIRECT) != 0) {
    ++refusedDirectReads;
    errno = EINVAL;
    return -1;
  }
  return CnxSyscallOverride::Real_read()(fd, buffer, count);
}

TEST_F(LayerCalls, ADirectReadThatIsRefusedIsMadeThroughTheCache) {
  const std::string data(3 * 4096 + 5, 'd');
  Make(Path(), data);
  HANDLE direct = OpenUnbuffered(Path());
  ASSERT_NE(INVALID_HANDLE_VALUE, direct);
  const int fd = cnx_posix::HandleToFd(direct);
  if ((fcntl(fd, F_GETFL) & O_DIRECT) == 0) {
    CloseHandle(direct);
    GTEST_SKIP() << "this file system refuses O_DIRECT at the open";
  }
  refusedDirectReads = 0;
  CnxSyscallOverride::Set_read(DirectReadRefused);
  alignas(4096) static char buffer[8 * 4096];
  DWORD read = 0;
  EXPECT_TRUE(ReadFile(direct, buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(data, std::string(buffer, read));
  EXPECT_EQ(1, refusedDirectReads);
  EXPECT_EQ(0, fcntl(fd, F_GETFL) & O_DIRECT);
  CloseHandle(direct);
}

// A file system that decided at the open to refuse the descriptor's reads
// (FUSE's direct_io, from the open's O_DIRECT) and goes on refusing them once
// O_DIRECT is off: the file opened again through the descriptor reads.
int stickyFd = -1;
bool reopenedThroughProc = false;
ssize_t RefusedUntilReopened(int fd, void* buffer, size_t count) {
  if (fd == stickyFd && !reopenedThroughProc) {
    ++refusedDirectReads;
    errno = EINVAL;
    return -1;
  }
  return CnxSyscallOverride::Real_read()(fd, buffer, count);
}
int NotesTheReopen(const char* name, int flags, ...) {
  if (name == "/proc/self/fd/" + std::to_string(stickyFd)) reopenedThroughProc = true;
  return CnxSyscallOverride::Real_open()(name, flags, 0666);
}

TEST_F(LayerCalls, AReadRefusedWhateverTheFlagsIsMadeThroughANewOpen) {
  std::string data(5 * 4096 + 7, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
  Make(Path(), data);
  HANDLE direct = OpenUnbuffered(Path());
  ASSERT_NE(INVALID_HANDLE_VALUE, direct);
  if ((fcntl(cnx_posix::HandleToFd(direct), F_GETFL) & O_DIRECT) == 0) {
    CloseHandle(direct);
    GTEST_SKIP() << "this file system refuses O_DIRECT at the open";
  }
  // The first chunk read as ever; the file system's mind changes after it,
  // so the reopened descriptor must go on where the first stopped.
  alignas(4096) static char buffer[8 * 4096];
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(direct, buffer, 4096, &read, nullptr));
  ASSERT_EQ(4096u, read);
  std::string got(buffer, read);
  stickyFd = cnx_posix::HandleToFd(direct);
  reopenedThroughProc = false;
  refusedDirectReads = 0;
  CnxSyscallOverride::Set_read(RefusedUntilReopened);
  CnxSyscallOverride::Set_open(NotesTheReopen);
  ASSERT_TRUE(ReadFile(direct, buffer, sizeof buffer, &read, nullptr));
  got.append(buffer, read);
  EXPECT_EQ(data, got);
  EXPECT_EQ(2, refusedDirectReads);  // with O_DIRECT, then without it
  EXPECT_TRUE(reopenedThroughProc);
  EXPECT_EQ(stickyFd, cnx_posix::HandleToFd(direct));
  EXPECT_EQ(0, fcntl(stickyFd, F_GETFL) & O_DIRECT);
  // A file system that refuses every read, however it is opened: the read
  // fails with its reason.
  reopenedThroughProc = false;
  stickyFd = -2;
  CnxSyscallOverride::Set_read(+[](int, void*, size_t) -> ssize_t {
    errno = EINVAL;
    return -1;
  });
  EXPECT_FALSE(ReadFile(direct, buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  CloseHandle(direct);
}

// Where a read cannot get past a cache that the process does not control:
// a FUSE or network file system (by statfs's type). A file on the test's
// own disk can be read from its medium.
unsigned long shownType;
int ShownAs(int fd, struct statfs* fs) noexcept {
  const int r = CnxSyscallOverride::Real_fstatfs()(fd, fs);
  if (r == 0) fs->f_type = static_cast<decltype(fs->f_type)>(shownType);
  return r;
}

TEST_F(LayerCalls, FuseAndNetworkFileSystemsHideTheMedium) {
  Make(Path(), "x");
  HANDLE r = OpenToRead();
  ASSERT_NE(INVALID_HANDLE_VALUE, r);
  const struct {
    const char* what;
    unsigned long type;
    int reaches;
  } cases[] = {{"FUSE", 0x65735546ul, 0}, {"NFS", 0x6969ul, 0},  {"CIFS", 0xFF534D42ul, 0},
               {"SMB2", 0xFE534D42ul, 0}, {"ext4", 0xEF53ul, 1}, {"XFS", 0x58465342ul, 1}};
  CnxSyscallOverride::Set_fstatfs(ShownAs);
  for (const auto& c : cases) {
    shownType = c.type;
    EXPECT_EQ(c.reaches, CnxReadsReachTheMedium(r, Path().c_str())) << c.what;
  }
  CnxSyscallOverride::RestoreAll();
  struct statfs own;
  ASSERT_EQ(0, statfs(Path().c_str(), &own));
  if (own.f_type != 0x65735546 && own.f_type != 0x01021997) {
    EXPECT_EQ(1, CnxReadsReachTheMedium(r, Path().c_str()));
  }
  CloseHandle(r);
}

// A group of files flushed with one flush of their file system where that
// flush is known to put each file on the medium and to say when a write
// failed (local file systems on a block device); elsewhere (FUSE, whose
// daemon is not asked to flush its own files then, or an overlay), and where
// that flush fails, each file is flushed, and the failed one is named.
int syncfsCalls, syncfsResult;
std::vector<int> flushedFds;
int CountedSyncfs(int) noexcept {
  ++syncfsCalls;
  if (syncfsResult != 0) errno = EIO;
  return syncfsResult;
}
int RecordedDataSync(int fd) noexcept {
  flushedFds.push_back(fd);
  if (flushedFds.size() == 2 && syncfsResult != 0) {
    errno = EIO;
    return -1;
  }
  return 0;
}

TEST_F(LayerCalls, AGroupIsFlushedWithItsFileSystemOnlyWhereThatFlushesEachFile) {
  const struct {
    const char* what;
    unsigned long type;
    int syncfsFails;
    int syncfsCalls;
    size_t syncs;  // of the group's files, in order, up to the first that fails
    int flushed;
  } cases[] = {
      {"ext4", 0xEF53ul, 0, 1, 0, 1},
      {"btrfs", 0x9123683Eul, 0, 1, 0, 1},
      {"FUSE", 0x65735546ul, 0, 0, 3, 1},
      {"overlay", 0x794C7630ul, 0, 0, 3, 1},
      {"ext4, a write failed", 0xEF53ul, 1, 1, 2, 0},
  };
  HANDLE files[3];
  for (int i = 0; i < 3; ++i) {
    const std::string name = Path() + std::to_string(i);
    files[i] = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0,
                           nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, files[i]);
  }
  CnxSyscallOverride::Set_fstatfs(ShownAs);
  CnxSyscallOverride::Set_syncfs(CountedSyncfs);
  CnxSyscallOverride::Set_fdatasync(RecordedDataSync);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    shownType = c.type;
    syncfsResult = c.syncfsFails ? -1 : 0;
    syncfsCalls = 0;
    flushedFds.clear();
    size_t failed = 99;
    EXPECT_EQ(c.flushed, CnxFlushTogether(files, 3, &failed));
    EXPECT_EQ(c.syncfsCalls, syncfsCalls);
    std::vector<int> ofTheGroup;
    for (const int fd : flushedFds) {
      for (const HANDLE h : files) {
        if (cnx_posix::HandleToFd(h) == fd) ofTheGroup.push_back(fd);
      }
    }
    EXPECT_EQ(c.syncs, ofTheGroup.size());
    if (!c.flushed) {
      EXPECT_EQ(1u, failed);
    }
  }
  CnxSyscallOverride::RestoreAll();
  for (const HANDLE h : files) CloseHandle(h);
}

}  // namespace

namespace {

// Reads with an OVERLAPPED where the kernel's AIO is refused or answers
// short: each road gives every chunk of the file, the one at its end what is
// left and the read past it ERROR_HANDLE_EOF. Where AIO is refused the reads
// are made at once (ReadFile returns TRUE); else they are under way.
int refusedAioCalls;
int NoAio(unsigned, aio_context_t*) {
  ++refusedAioCalls;
  errno = ENOSYS;
  return -1;
}
int SubmissionRefused(aio_context_t, long, struct iocb**) {
  ++refusedAioCalls;
  errno = EINVAL;
  return -1;
}
// The first read submitted is refused when it ends, as a file system that
// takes O_DIRECT at the open and refuses it at the read does.
int FirstCompletionRefused(aio_context_t context, long least, long most, struct io_event* events,
                           struct timespec* timeout) {
  const int n = CnxSyscallOverride::Real_io_getevents()(context, least, most, events, timeout);
  for (int i = 0; i < n; ++i) {
    if (refusedAioCalls == 0 && reinterpret_cast<struct iocb*>(events[i].obj)->aio_offset == 0) {
      ++refusedAioCalls;
      events[i].res = -EINVAL;
    }
  }
  return n;
}
// Every read in flight comes back with half of what it asked, as FUSE's
// direct_io may give.
int HalfOfEachRead(aio_context_t context, long count, struct iocb** requests) {
  for (long i = 0; i < count; ++i) {
    if (requests[i]->aio_nbytes > 4096) requests[i]->aio_nbytes /= 2;
    ++refusedAioCalls;
  }
  return CnxSyscallOverride::Real_io_submit()(context, count, requests);
}

struct AioCase {
  const char* name;
  void (*arm)();
  bool atOnce;  // the reads are made at once
};

class OverlappedReads : public InScratchFolder<testing::TestWithParam<AioCase>> {
 protected:
  void TearDown() override { CnxSyscallOverride::RestoreAll(); }
};

TEST_P(OverlappedReads, GiveEveryChunkOfTheFile) {
  const AioCase& c = GetParam();
  const size_t chunk = 16 * 4096, size = 4 * chunk + 4096 + 13;
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 13 + i / 4096);
  Make(Path("file"), data);
  refusedAioCalls = 0;
  cnx_posix::EndIdleAioContexts();
  c.arm();
  HANDLE h = CreateFileA(Path("file").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING,
                         FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OVERLAPPED,
                         nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
  const size_t reads = size / chunk + 2;
  alignas(4096) static char buffers[8][16 * 4096];
  std::vector<OVERLAPPED> overlapped(reads);
  std::vector<bool> ended(reads, false);
  for (size_t i = 0; i < reads; ++i) {
    overlapped[i] = OVERLAPPED();
    overlapped[i].Offset = static_cast<DWORD>(i * chunk);
    const BOOL ok = ReadFile(h, buffers[i], static_cast<DWORD>(chunk), nullptr, &overlapped[i]);
    const DWORD code = ok ? ERROR_SUCCESS : GetLastError();
    const bool pastTheEnd = i * chunk >= size;
    if (pastTheEnd && code == ERROR_HANDLE_EOF) {
      ended[i] = true;
      continue;
    }
    EXPECT_EQ(c.atOnce ? ERROR_SUCCESS : ERROR_IO_PENDING, code) << "read " << i;
  }
  std::string got;
  for (size_t i = 0; i < reads; ++i) {
    if (ended[i]) continue;
    DWORD n = 0;
    if (GetOverlappedResult(h, &overlapped[i], &n, TRUE)) {
      got.append(buffers[i], n);
    } else {
      EXPECT_EQ(ERROR_HANDLE_EOF, GetLastError()) << "read " << i;
      EXPECT_GE(i * chunk, size) << "read " << i;
    }
  }
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_TRUE(data == got);
  EXPECT_LT(0, refusedAioCalls) << "the fault never met a call";
}

INSTANTIATE_TEST_SUITE_P(
    LayerCalls, OverlappedReads,
    testing::Values(
        AioCase{"NoAio", [] { CnxSyscallOverride::Set_io_setup(NoAio); }, true},
        AioCase{"SubmissionRefused",
                [] { CnxSyscallOverride::Set_io_submit(SubmissionRefused); }, true},
        AioCase{"FirstCompletionRefused",
                [] { CnxSyscallOverride::Set_io_getevents(FirstCompletionRefused); }, false},
        AioCase{"ShortReadsInFlight", [] { CnxSyscallOverride::Set_io_submit(HalfOfEachRead); },
                false}),
    [](const testing::TestParamInfo<AioCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The pages of the file that the cache holds, 4096 bytes each, from first
// to last (mincore on a map of it).
std::vector<bool> CachedPages(const std::string& path, size_t size) {
  std::vector<bool> cached;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return cached;
  void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return cached;
  std::vector<unsigned char> in((size + 4095) / 4096);
  if (mincore(map, size, in.data()) == 0) {
    for (unsigned char page : in) cached.push_back((page & 1) != 0);
  }
  munmap(map, size);
  return cached;
}

int failedWaits;
int WaitFails(int fd, off_t offset, off_t length, unsigned int flags) {
  if ((flags & SYNC_FILE_RANGE_WAIT_AFTER) != 0) {
    ++failedWaits;
    errno = EIO;
    return -1;
  }
  return CnxSyscallOverride::Real_sync_file_range()(fd, offset, length, flags);
}

// The write-back spread over a file's writing: the piece before the last is
// waited for and its pages dropped, the last one and what follows it stay
// cached (the read-back of the block just written is answered there); a
// failed write-back of the earlier piece is the call's failure, with the
// system's reason, since the flush would no longer see it.
TEST_F(LayerCalls, WriteBehindDropsThePieceBeforeTheLastOnceItIsWritten) {
  const size_t piece = 64 * 4096;
  struct statfs fs;
  if (statfs(dir.string().c_str(), &fs) == 0 && fs.f_type == 0x01021994) {  // TMPFS_MAGIC
    GTEST_SKIP() << "tmpfs keeps its pages: they are the file";
  }
  HANDLE h = Create();
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  std::string data(3 * piece, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 11 + i / 4096);
  // Written as the copy writes, 4096 bytes at a time (larger writes may make
  // folios that a piece's drop cannot split).
  const auto writePiece = [&](size_t n) {
    for (size_t i = 0; i < piece; i += 4096) {
      DWORD written = 0;
      ASSERT_TRUE(WriteFile(h, data.data() + n * piece + i, 4096, &written, nullptr));
    }
  };
  writePiece(0);
  EXPECT_EQ(1, CnxWriteBehind(h, 0, 0, piece));
  writePiece(1);
  EXPECT_EQ(1, CnxWriteBehind(h, 0, piece, 2 * piece));
  writePiece(2);
  const std::vector<bool> cached = CachedPages(Path(), data.size());
  ASSERT_EQ(3 * piece / 4096, cached.size());
  for (size_t page = 0; page < cached.size(); ++page) {
    EXPECT_EQ(page >= piece / 4096, static_cast<bool>(cached[page])) << "page " << page;
  }

  failedWaits = 0;
  CnxSyscallOverride::Set_sync_file_range(WaitFails);
  EXPECT_EQ(0, CnxWriteBehind(h, piece, 2 * piece, 3 * piece));
  EXPECT_EQ(ERROR_IO_DEVICE, GetLastError());
  EXPECT_EQ(1, failedWaits);
  // The first piece given to the medium waits for none before it.
  EXPECT_EQ(1, CnxWriteBehind(h, 0, 0, piece));
  EXPECT_EQ(1, failedWaits);
  CnxSyscallOverride::RestoreAll();
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_TRUE(data == Contents());
}

}  // namespace
