// The Win32 calls the library makes, and nothing else.
//
// On Windows this is the real API. Elsewhere it declares our own subset: the
// types, the constants with their documented values, and the functions,
// implemented on POSIX in platform/posix/. Code above this folder includes
// this header and never tests the operating system itself.
#ifndef DUPSUM_PLATFORM_WIN32_H
#define DUPSUM_PLATFORM_WIN32_H

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <inttypes.h>
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>  // CommandLineToArgvW (link shell32)

// printf conversion of a signed 64-bit integer (long long): <inttypes.h>'s,
// which matches the printf in use. In C++, libstdc++ turns on mingw-w64's own
// printf (__USE_MINGW_ANSI_STDIO), so this is "lld"; only the Microsoft
// runtime's printf, which this program does not call, would want "I64d".
#define CNX_PRId64 PRId64

#include <stdlib.h>

// The C runtime's pseudo-random generator, srand and rand, whose state the
// runtime keeps once per thread.
static inline void CnxSrand(unsigned seed) { srand(seed); }
static inline int CnxRand(void) { return rand(); }

#else  // our POSIX layer

#include <arpa/inet.h>  // htonl, ntohl: the host's own
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

typedef void* HANDLE;
typedef uint32_t DWORD;
typedef int BOOL;
typedef int32_t LONG;
typedef int64_t LONGLONG;
typedef char CHAR;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef DWORD* LPDWORD;
typedef void* HLOCAL;
typedef void* LPSECURITY_ATTRIBUTES;
typedef uintptr_t ULONG_PTR;

// A read at an offset of a handle opened with FILE_FLAG_OVERLAPPED, under
// way while the caller goes on: Offset and OffsetHigh say where, hEvent is
// the caller's (CreateEventA); Internal and InternalHigh are the layer's.
typedef struct _OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

typedef union _LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  int64_t QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_READ_ATTRIBUTES 0x00000080u  // alone: a handle to ask who a file is
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_DEVICE 0x00000040u  // here: a character or block device
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
// Past the cache: O_DIRECT. Reads must then be of multiples of 4096 bytes,
// into memory aligned to 4096, at offsets of multiples of 4096; at the end of
// the file a read returns what is left.
#define FILE_FLAG_NO_BUFFERING 0x20000000u
// Reads with an OVERLAPPED run while the caller goes on (Linux's native AIO
// where the file system takes it), several at once.
#define FILE_FLAG_OVERLAPPED 0x40000000u

#define MOVEFILE_REPLACE_EXISTING 0x00000001u
#define MOVEFILE_WRITE_THROUGH 0x00000008u

#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u

#define STD_INPUT_HANDLE ((DWORD)-10)
#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define STD_ERROR_HANDLE ((DWORD)-12)

#define FILE_TYPE_UNKNOWN 0x0000u
#define FILE_TYPE_DISK 0x0001u
#define FILE_TYPE_CHAR 0x0002u
#define FILE_TYPE_PIPE 0x0003u

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u

#define ERROR_SUCCESS 0u
#define ERROR_INVALID_FUNCTION 1u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_TOO_MANY_OPEN_FILES 4u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_NOT_SAME_DEVICE 17u
#define ERROR_WRITE_PROTECT 19u
#define ERROR_NOT_READY 21u
#define ERROR_CRC 23u
#define ERROR_NOT_SUPPORTED 50u
#define ERROR_HANDLE_EOF 38u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_DEV_NOT_EXIST 55u
#define ERROR_NETNAME_DELETED 64u
#define ERROR_FILE_EXISTS 80u
#define ERROR_CALL_NOT_IMPLEMENTED 120u
#define ERROR_SEM_TIMEOUT 121u
#define ERROR_INVALID_NAME 123u
#define ERROR_SEEK_ON_DEVICE 132u
#define ERROR_DIR_NOT_EMPTY 145u
#define ERROR_BUSY 170u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_DISK_FULL 112u
#define ERROR_FILENAME_EXCED_RANGE 206u
#define ERROR_FILE_TOO_LARGE 223u
#define ERROR_NO_DATA 232u
#define ERROR_IO_INCOMPLETE 996u
#define ERROR_IO_PENDING 997u
#define ERROR_NOACCESS 998u
#define ERROR_FILE_INVALID 1006u
#define ERROR_IO_DEVICE 1117u
#define ERROR_TOO_MANY_LINKS 1142u
#define ERROR_DEVICE_NOT_CONNECTED 1167u
#define ERROR_FILE_CORRUPT 1392u
#define ERROR_NO_SYSTEM_RESOURCES 1450u
#define ERROR_CANT_RESOLVE_FILENAME 1921u

// An errno the table does not know travels as this bit plus the errno value,
// in the range Windows leaves to applications, so its description survives.
#define CNX_ERROR_FROM_ERRNO 0x20000000u

typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME;

typedef struct _BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD dwVolumeSerialNumber;  // here: the device number, folded to 32 bits
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD nNumberOfLinks;
  DWORD nFileIndexHigh;  // here: the inode number
  DWORD nFileIndexLow;
} BY_HANDLE_FILE_INFORMATION, *LPBY_HANDLE_FILE_INFORMATION;

// SetFileInformationByHandle's classes; here only the one the library sets.
typedef enum _FILE_INFO_BY_HANDLE_CLASS {
  FileAllocationInfo = 5,
} FILE_INFO_BY_HANDLE_CLASS;

typedef struct _FILE_ALLOCATION_INFO {
  LARGE_INTEGER AllocationSize;
} FILE_ALLOCATION_INFO, *PFILE_ALLOCATION_INFO;

// Folder searches (FindFirstFileA): here over opendir and readdir.
#define MAX_PATH 260
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400u  // here: a symbolic link
#define ERROR_NO_MORE_FILES 18u

typedef struct _WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
} WIN32_FIND_DATAA, *LPWIN32_FIND_DATAA;

// Threads (CreateThread): here over pthreads.
#define WINAPI
typedef size_t SIZE_T;
typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID parameter);
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0u
#define WAIT_TIMEOUT 258u
#define WAIT_FAILED 0xFFFFFFFFu

// Windows' critical section; here a recursive pthread mutex.
typedef struct CNX_CRITICAL_SECTION {
  pthread_mutex_t mutex;
} CRITICAL_SECTION, *LPCRITICAL_SECTION;

#ifdef __cplusplus
extern "C" {
#endif

// FILE_FLAG_NO_BUFFERING opens with O_DIRECT. Where the file system refuses
// O_DIRECT (EINVAL), the file is opened without it and its cached pages are
// dropped (POSIX_FADV_DONTNEED), so that reads after a flush come from the
// medium all the same; a drop that fails fails the open. CREATE_NEW makes the
// file readable and writable by its owner alone (mode 0600), as mkstemp does;
// the other dispositions create with 0666, less the umask.
HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES securityAttributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes,
                   HANDLE templateFile);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
              LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite,
               LPDWORD bytesWritten, LPOVERLAPPED overlapped);
// With an OVERLAPPED, ReadFile reads bytesToRead bytes at its offset. On a
// handle opened with FILE_FLAG_OVERLAPPED the read is submitted to Linux's
// native AIO and ReadFile returns FALSE with ERROR_IO_PENDING; where AIO is
// refused (no AIO, EINVAL: a file system without O_DIRECT) it is made at
// once, as on any other handle, and ReadFile returns TRUE. A read at or past
// the end of the file fails with ERROR_HANDLE_EOF. GetOverlappedResult gives
// a read's outcome, waiting for it when wait is TRUE (else
// ERROR_IO_INCOMPLETE while it is under way); as on Windows, a read returns
// fewer bytes than asked only at the end of the file (one that stops short
// in its middle is read on). Every read must have been waited for before its
// memory is freed; CloseHandle waits for those still under way.
BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait);
// An event for an OVERLAPPED's hEvent; closed with CloseHandle. Here it is
// only a handle: GetOverlappedResult waits for the read itself.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                    LPCSTR name);
BOOL CloseHandle(HANDLE object);
// lseek: the file's cursor moved by distance from FILE_BEGIN, FILE_CURRENT or
// FILE_END; the new position in newPointer when it is not null.
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPointer,
                      DWORD moveMethod);
// fdatasync, and for a file that CreateFileA created, an fsync of its folder
// as well, so that its name survives a crash too.
BOOL FlushFileBuffers(HANDLE file);
// FILE_TYPE_DISK for a regular file and for a block device alike; the
// attributes of GetFileInformationByHandle tell them apart.
DWORD GetFileType(HANDLE file);
// dwFileAttributes: FILE_ATTRIBUTE_DEVICE for a character or block device,
// FILE_ATTRIBUTE_DIRECTORY for a folder, else FILE_ATTRIBUTE_NORMAL.
BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information);
// FileAllocationInfo: the space of a FILE_ALLOCATION_INFO's AllocationSize
// bytes set aside for the file, its size left as it is (fallocate with
// FALLOC_FL_KEEP_SIZE). No room: ERROR_DISK_FULL; more than a file of that
// file system can hold: ERROR_FILE_TOO_LARGE; a file system that cannot set
// space aside: ERROR_NOT_SUPPORTED. An allocation at or below the file's
// size ends the file there, and the space set aside past it is freed.
// Another class: ERROR_INVALID_PARAMETER.
BOOL SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS informationClass,
                                LPVOID information, DWORD size);
// Descriptors 0, 1 and 2 as handles.
HANDLE GetStdHandle(DWORD stdHandle);
// A new handle on the file that original has open, with the access and flags
// given (FILE_FLAG_NO_BUFFERING as CreateFileA takes it), opened through the
// descriptor's entry in /proc: no name is looked up.
HANDLE ReOpenFile(HANDLE original, DWORD desiredAccess, DWORD shareMode,
                  DWORD flagsAndAttributes);
// rename. MOVEFILE_REPLACE_EXISTING lets it replace a file (never a folder);
// MOVEFILE_WRITE_THROUGH synchronises the folders of both names afterwards.
BOOL MoveFileExA(LPCSTR existingName, LPCSTR newName, DWORD flags);
// unlink; a folder is refused, as on Windows (ERROR_ACCESS_DENIED).
BOOL DeleteFileA(LPCSTR fileName);
// mkdir, with 0777 less the umask; the attributes must be null. Something
// already there (a folder among them): ERROR_ALREADY_EXISTS; a missing
// folder on the way: ERROR_PATH_NOT_FOUND.
BOOL CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES attributes);
DWORD GetCurrentProcessId(void);

// The entries of the folder that pattern names, "FOLDER/*" (the only
// pattern here), one at a time, "." and ".." among them: the first with
// FindFirstFileA, the next ones with FindNextFileA (FALSE with
// ERROR_NO_MORE_FILES after the last), the handle closed with FindClose.
// dwFileAttributes: FILE_ATTRIBUTE_DIRECTORY for a folder, with
// FILE_ATTRIBUTE_REPARSE_POINT for a symbolic link (to a folder: both), as
// Windows marks a link; the size is the file's (a link's target's).
HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data);
BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data);
BOOL FindClose(HANDLE find);
// A thread that runs start(parameter); its handle is waited for with
// WaitForSingleObject (WAIT_OBJECT_0 once it has returned, WAIT_TIMEOUT
// when milliseconds passed first; INFINITE waits as long as it takes) and
// closed with CloseHandle, which lets a thread still running go on alone.
// Only a thread's handle can be waited for here. The stack size and flags
// must be 0.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize,
                    LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                    LPDWORD threadId);
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);

DWORD GetLastError(void);
void SetLastError(DWORD code);
DWORD GetTickCount(void);

DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId,
                     DWORD languageId, LPSTR buffer, DWORD size, void* arguments);
HLOCAL LocalFree(HLOCAL memory);

void InitializeCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);

// The Windows C runtime's srand and rand, whose state is one per thread and
// starts at 1 on every thread: each rand makes the state state * 214013 +
// 2531011 (modulo 2^32) and gives its bits 16 to 30, 0 to 32767. The host's
// own srand and rand are left to the program.
void CnxSrand(unsigned seed);
int CnxRand(void);

// A null text reads as the empty text; a null destination is left alone and
// gives null. lstrlenA gives the largest int for a longer text.
int lstrcmpA(LPCSTR a, LPCSTR b);
int lstrlenA(LPCSTR s);
LPSTR lstrcpyA(LPSTR destination, LPCSTR source);
LPSTR lstrcatA(LPSTR destination, LPCSTR source);

#ifdef __cplusplus
}
#endif

// printf conversion of a signed 64-bit integer (long long).
#define CNX_PRId64 "lld"

#endif  // _WIN32

#endif  // DUPSUM_PLATFORM_WIN32_H
