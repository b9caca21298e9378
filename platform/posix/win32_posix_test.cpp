// The POSIX side of the platform layer: what the library relies on that the
// file objects' tests do not already show.
#include "platform/win32.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/arguments.h"
#include "platform/posix/handles.h"
#include "platform/testing/syscall_override.h"
#include "tests/scratch_folder.h"
#include "tests/test_files.h"

namespace {

// A handle that may be asked about but neither read nor written: both calls
// fail with ERROR_INVALID_HANDLE and move nothing.
void ExpectNeitherReadNorWrite(HANDLE h) {
  char byte = 0;
  DWORD moved = 99;
  EXPECT_FALSE(ReadFile(h, &byte, 1, &moved, nullptr));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
  EXPECT_EQ(0u, moved);
  EXPECT_FALSE(WriteFile(h, &byte, 1, &moved, nullptr));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}

std::string SystemText(DWORD code) {
  char* text = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0x400, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  if (n == 0) return "<none>";
  std::string s(text, n);
  LocalFree(text);
  return s;
}

TEST(Platform, FormatMessageGivesTheHostsTextWithALineBreak) {
  HANDLE h = CreateFileA("/nonexistent-dupsum/x", GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_EQ(INVALID_HANDLE_VALUE, h);
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, GetLastError());
  EXPECT_EQ(std::string(strerror(ENOENT)) + "\n", SystemText(GetLastError()));

  const struct {
    DWORD code;
    int errnoValue;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, ENOENT}, {ERROR_ACCESS_DENIED, EACCES},
      {ERROR_DISK_FULL, ENOSPC},      {ERROR_IO_DEVICE, EIO},
      {ERROR_FILE_TOO_LARGE, EFBIG},  {CNX_ERROR_FROM_ERRNO | EXDEV, EXDEV},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::string(strerror(c.errnoValue)) + "\n", SystemText(c.code)) << c.code;
  }
  EXPECT_EQ("<none>", SystemText(0x0BADC0DE));
}

TEST(Platform, FormatMessageIntoACallersBuffer) {
  char small[4];
  EXPECT_EQ(0u, FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_DISK_FULL, 0, small,
                               sizeof small, nullptr));
  char big[256];
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_DISK_FULL, 0, big,
                                 sizeof big, nullptr);
  EXPECT_EQ(std::string(strerror(ENOSPC)) + "\n", std::string(big, n));
}

// A monotonic clock that reads what the test set, in place of the system's.
clockid_t clockAsked;
struct timespec clockShows;
int ControlledClock(clockid_t id, struct timespec* now) noexcept {
  clockAsked = id;
  *now = clockShows;
  return 0;
}

// The counter is the monotonic clock in whole milliseconds, both of its parts
// counted (a millisecond is 10^6 of its nanoseconds, a second 1000 ms), and
// wraps at 2^32 as Windows' does: 2^32 ms is 4294967 s and 296 ms.
TEST(Platform, TickCountIsTheMonotonicClockInMilliseconds) {
  const struct {
    time_t seconds;
    long nanoseconds;
    DWORD ticks;
  } cases[] = {
      {0, 0, 0u},
      {0, 999999, 0u},
      {0, 1000000, 1u},
      {0, 999999999, 999u},
      {1, 0, 1000u},
      {1, 1000000, 1001u},
      {2, 500000000, 2500u},
      {86400, 123456789, 86400123u},
      {4294967, 295999999, 4294967295u},
      {4294967, 296000000, 0u},
      {4294967, 297000000, 1u},
  };
  CnxSyscallOverride::Set_clock_gettime(ControlledClock);
  for (const auto& c : cases) {
    clockShows = {c.seconds, c.nanoseconds};
    clockAsked = -1;
    EXPECT_EQ(c.ticks, GetTickCount()) << c.seconds << " s " << c.nanoseconds << " ns";
    EXPECT_EQ(CLOCK_MONOTONIC, clockAsked);
  }
  CnxSyscallOverride::RestoreAll();
}

// A null text reads as the empty text in our layer. Windows' own functions
// differ here (under wine lstrcpyA and lstrcatA with a null source give null
// and leave the destination alone, and lstrcmpA takes null as less than ""),
// so these cases are the layer's own; the cases that both share are in
// win32_test.cpp. (A text longer than the largest int is a case of
// foundation's long-text test.)
TEST(Platform, StringFunctionsTakeANullSourceAsEmpty) {
  char buffer[8] = "abc";
  EXPECT_EQ(buffer, lstrcatA(buffer, nullptr));
  EXPECT_STREQ("abc", buffer);
  EXPECT_EQ(buffer, lstrcpyA(buffer, nullptr));
  EXPECT_STREQ("", buffer);
  EXPECT_EQ(0, lstrcmpA(nullptr, ""));
}

// A fresh folder of its own for each test's files (builds may run these
// tests at the same time).
using PlatformFile = InScratchFolder<>;

HANDLE OpenQueryOnly(const std::string& name, DWORD access, DWORD disposition = OPEN_EXISTING) {
  return CreateFileA(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     disposition, 0, nullptr);
}

// A handle that only asks who a file is: on a FIFO without a writer it opens
// at once, and it is no reader that a writer could meet.
TEST_F(PlatformFile, AQueryOnlyHandleOnAFifoNeitherWaitsNorReads) {
  const std::string fifo = Path("fifo");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0666)) << strerror(errno);
  struct stat st;
  ASSERT_EQ(0, stat(fifo.c_str(), &st));
  for (const DWORD access : {0u, FILE_READ_ATTRIBUTES}) {
    SCOPED_TRACE(access);
    const HANDLE h = OpenQueryOnly(fifo, access);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    EXPECT_EQ(ERROR_SUCCESS, GetLastError());
    errno = 0;
    EXPECT_EQ(-1, open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) << "a reader is there";
    EXPECT_EQ(ENXIO, errno);

    BY_HANDLE_FILE_INFORMATION info;
    ASSERT_TRUE(GetFileInformationByHandle(h, &info));
    const uint64_t inode = static_cast<uint64_t>(st.st_ino);
    EXPECT_EQ(static_cast<DWORD>(inode >> 32), info.nFileIndexHigh);
    EXPECT_EQ(static_cast<DWORD>(inode), info.nFileIndexLow);
    EXPECT_EQ(static_cast<DWORD>(FILE_TYPE_PIPE), GetFileType(h));

    ExpectNeitherReadNorWrite(h);
    EXPECT_TRUE(CloseHandle(h));
  }

  // Query-only access opens what is there; it creates nothing.
  EXPECT_EQ(INVALID_HANDLE_VALUE, OpenQueryOnly(Path("new"), FILE_READ_ATTRIBUTES, CREATE_ALWAYS));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  EXPECT_FALSE(std::filesystem::exists(Path("new")));
}

// A file that must be new is its owner's alone from its creation, whatever
// the umask lets through; a file that may be there already is made as open()
// makes one, 0666 less the umask.
TEST_F(PlatformFile, AFileMadeWithCreateNewIsItsOwnersAlone) {
  const struct {
    DWORD disposition;
    mode_t umask;
    mode_t mode;
  } cases[] = {{CREATE_NEW, 0, 0600},    {CREATE_NEW, 022, 0600},   {CREATE_NEW, 077, 0600},
               {CREATE_ALWAYS, 0, 0666}, {CREATE_ALWAYS, 022, 0644}, {OPEN_ALWAYS, 027, 0640}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "disposition " << c.disposition << ", umask 0" << std::oct
                                    << c.umask);
    const std::string name = Path("made");
    std::filesystem::remove(name);
    const mode_t before = umask(c.umask);
    const HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, c.disposition, 0, nullptr);
    umask(before);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    struct stat st;
    ASSERT_EQ(0, stat(name.c_str(), &st));
    EXPECT_EQ(c.mode, st.st_mode & 07777);
    EXPECT_TRUE(CloseHandle(h));
  }
}

// FlushFileBuffers on a device that cannot be synchronised, and on a handle
// that is none, fails with the system's reason. (Files: win32_test.cpp.)
TEST_F(PlatformFile, FlushFileBuffersOfNoFile) {
  const HANDLE null = CreateFileA("/dev/null", GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, null);
  EXPECT_FALSE(FlushFileBuffers(null));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  EXPECT_TRUE(CloseHandle(null));

  EXPECT_FALSE(FlushFileBuffers(INVALID_HANDLE_VALUE));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}

TEST_F(PlatformFile, GetFileTypeOfAFileADeviceAndAPipe) {
  Make(Path("file"), "x");
  ASSERT_EQ(0, mkfifo(Path("fifo").c_str(), 0666)) << strerror(errno);
  const struct {
    std::string name;
    DWORD access;
    DWORD type;
  } cases[] = {
      {Path("file"), GENERIC_READ, FILE_TYPE_DISK},
      {"/dev/null", GENERIC_READ, FILE_TYPE_CHAR},
      // Read and write: a FIFO's open then waits for no other end.
      {Path("fifo"), GENERIC_READ | GENERIC_WRITE, FILE_TYPE_PIPE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HANDLE h = CreateFileA(c.name.c_str(), c.access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    EXPECT_EQ(c.type, GetFileType(h));
    EXPECT_EQ(ERROR_SUCCESS, GetLastError());
    EXPECT_TRUE(CloseHandle(h));
  }
  EXPECT_EQ(static_cast<DWORD>(FILE_TYPE_UNKNOWN), GetFileType(INVALID_HANDLE_VALUE));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}

// An open for writing does not wait for a FIFO's reader: without one it
// fails at once; with one it opens, and its writes block as a pipe's do.
TEST_F(PlatformFile, AWritersOpenOfAFifoDoesNotWaitForAReader) {
  const std::string fifo = Path("fifo");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0666)) << strerror(errno);
  for (const DWORD disposition : {DWORD{OPEN_EXISTING}, DWORD{OPEN_ALWAYS}, DWORD{CREATE_ALWAYS}}) {
    SCOPED_TRACE(disposition);
    EXPECT_EQ(INVALID_HANDLE_VALUE,
              CreateFileA(fifo.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          disposition, 0, nullptr));
    EXPECT_EQ(ERROR_DEV_NOT_EXIST, GetLastError());
  }
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0) << strerror(errno);
  const HANDLE w = CreateFileA(fifo.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, w);
  const int fd = cnx_posix::HandleToFd(w);
  EXPECT_EQ(0, fcntl(fd, F_GETFL) & O_NONBLOCK) << "the writes would not block";
  EXPECT_EQ(static_cast<DWORD>(FILE_TYPE_PIPE), GetFileType(w));
  EXPECT_TRUE(CloseHandle(w));
  close(reader);
}

// A block device is a disk to GetFileType, as a regular file is; the
// attributes tell a device (block or character) and a folder from a file.
TEST_F(PlatformFile, TheAttributesTellADeviceFromAFile) {
  Make(Path("file"), "x");
  struct Case {
    std::string name;
    DWORD type;
    DWORD attributes;
  };
  std::vector<Case> cases = {
      {Path("file"), FILE_TYPE_DISK, FILE_ATTRIBUTE_NORMAL},
      {"/dev/null", FILE_TYPE_CHAR, FILE_ATTRIBUTE_DEVICE},
  };
  // A block device: a loop device when one is there to be read (as root).
  struct stat st;
  if (stat("/dev/loop0", &st) == 0 && S_ISBLK(st.st_mode)) {
    cases.push_back({"/dev/loop0", FILE_TYPE_DISK, FILE_ATTRIBUTE_DEVICE});
  } else {
    printf("no block device at /dev/loop0: only a file and a character device\n");
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HANDLE h = CreateFileA(c.name.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    EXPECT_EQ(c.type, GetFileType(h));
    BY_HANDLE_FILE_INFORMATION info;
    ASSERT_TRUE(GetFileInformationByHandle(h, &info));
    EXPECT_EQ(c.attributes, info.dwFileAttributes);
    EXPECT_TRUE(CloseHandle(h));
  }
}

// The same handle each time, as on Windows.
TEST(Platform, GetStdHandleGivesTheStandardDescriptors) {
  const struct {
    DWORD which;
    int fd;
  } cases[] = {{STD_INPUT_HANDLE, 0}, {STD_OUTPUT_HANDLE, 1}, {STD_ERROR_HANDLE, 2}};
  for (const auto& c : cases) {
    const HANDLE h = GetStdHandle(c.which);
    EXPECT_EQ(c.fd, cnx_posix::HandleToFd(h));
    EXPECT_EQ(h, GetStdHandle(c.which));
  }
  EXPECT_EQ(INVALID_HANDLE_VALUE, GetStdHandle(0));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}

// A handle that is none, INVALID_HANDLE_VALUE or null, leads to no
// descriptor: null is not standard input's.
TEST(Platform, AHandleThatIsNoneReachesNoDescriptor) {
  for (const HANDLE none : {INVALID_HANDLE_VALUE, HANDLE{nullptr}}) {
    SCOPED_TRACE(none == nullptr ? "null" : "INVALID_HANDLE_VALUE");
    EXPECT_EQ(-1, cnx_posix::HandleToFd(none));
    ExpectNeitherReadNorWrite(none);
    EXPECT_FALSE(CloseHandle(none));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
  }
  EXPECT_NE(-1, fcntl(STDIN_FILENO, F_GETFD)) << "standard input was closed";
}

// A name is bytes here, whatever they are, and is passed on as it is.
TEST(Platform, CommandLineArgumentsAreArgvAsItIs) {
  std::string given[] = {"dupsum", "\xc5\x82od\xc5\xba.txt", "\xff\xfe.bin", "third"};
  char* argv[] = {&given[0][0], &given[1][0], &given[2][0], &given[3][0], nullptr};
  std::vector<std::string> names;
  ASSERT_TRUE(CnxCommandLineArguments(4, argv, 2, &names));
  EXPECT_EQ(std::vector<std::string>(given, given + 3), names);
  ASSERT_TRUE(CnxCommandLineArguments(2, argv, 2, &names));
  EXPECT_EQ(std::vector<std::string>(given, given + 2), names);
}

// The errno that the replaced open fails with.
int openFailsWith = 0;
int FailingOpen(const char*, int, ...) {
  errno = openFailsWith;
  return -1;
}

// Each failure that the C library can report to the layer comes out as the
// code that Windows gives for the same failure, none in the range left to
// applications, with the host's own text for the errno.
TEST_F(PlatformFile, EachErrnoIsTheCodeWindowsGivesForTheSameFailure) {
  const struct {
    int errnoValue;
    DWORD code;
  } cases[] = {
      {ENOENT, ERROR_FILE_NOT_FOUND},
      {ENOTDIR, ERROR_PATH_NOT_FOUND},
      {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
      {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
      {EACCES, ERROR_ACCESS_DENIED},
      {EPERM, ERROR_ACCESS_DENIED},
      {EISDIR, ERROR_ACCESS_DENIED},
      {EBADF, ERROR_INVALID_HANDLE},
      {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
      {EROFS, ERROR_WRITE_PROTECT},
      {ETXTBSY, ERROR_SHARING_VIOLATION},
      {EBUSY, ERROR_BUSY},
      {EEXIST, ERROR_FILE_EXISTS},
      {EINVAL, ERROR_INVALID_PARAMETER},
      {ENOSPC, ERROR_DISK_FULL},
      {EDQUOT, ERROR_DISK_FULL},
      {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
      {EFBIG, ERROR_FILE_TOO_LARGE},
      {EIO, ERROR_IO_DEVICE},
      {EOPNOTSUPP, ERROR_NOT_SUPPORTED},
      {ELOOP, ERROR_CANT_RESOLVE_FILENAME},
      {ENOSYS, ERROR_CALL_NOT_IMPLEMENTED},
      {ENXIO, ERROR_DEV_NOT_EXIST},
      {ENODEV, ERROR_DEV_NOT_EXIST},
      {EXDEV, ERROR_NOT_SAME_DEVICE},
      {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
      {EMLINK, ERROR_TOO_MANY_LINKS},
      {ESPIPE, ERROR_SEEK_ON_DEVICE},
      {EPIPE, ERROR_NO_DATA},
      {EFAULT, ERROR_NOACCESS},
      {EILSEQ, ERROR_INVALID_NAME},
      {ENOTTY, ERROR_INVALID_FUNCTION},
      {EAGAIN, ERROR_NO_SYSTEM_RESOURCES},
      {ENOMEDIUM, ERROR_NOT_READY},
      {EBADMSG, ERROR_CRC},
      {EUCLEAN, ERROR_FILE_CORRUPT},
      {ESTALE, ERROR_FILE_INVALID},
      {ENOTCONN, ERROR_DEVICE_NOT_CONNECTED},
      {ETIMEDOUT, ERROR_SEM_TIMEOUT},
      {ECONNRESET, ERROR_NETNAME_DELETED},
  };
  CnxSyscallOverride::Set_open(FailingOpen);
  for (const auto& c : cases) {
    SCOPED_TRACE(strerror(c.errnoValue));
    openFailsWith = c.errnoValue;
    EXPECT_EQ(INVALID_HANDLE_VALUE, OpenQueryOnly(Path("file"), GENERIC_READ));
    EXPECT_EQ(c.code, GetLastError());
    EXPECT_EQ(std::string(strerror(c.errnoValue)) + "\n", SystemText(GetLastError()));
  }
  CnxSyscallOverride::RestoreAll();

  // And as real files give them: a name whose links lead round in a circle.
  ASSERT_EQ(0, symlink("there", Path("here").c_str()));
  ASSERT_EQ(0, symlink("here", Path("there").c_str()));
  EXPECT_EQ(INVALID_HANDLE_VALUE, OpenQueryOnly(Path("here"), GENERIC_READ));
  EXPECT_EQ(ERROR_CANT_RESOLVE_FILENAME, GetLastError());
  EXPECT_EQ(std::string(strerror(ELOOP)) + "\n", SystemText(GetLastError()));
}

TEST(Platform, AnUnsupportedOperationHasTheHostsText) {
  EXPECT_EQ(std::string(strerror(EOPNOTSUPP)) + "\n", SystemText(ERROR_NOT_SUPPORTED));
}

}  // namespace
