#include "foundation/file.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>

#include "tests/scratch_folder.h"
#include "tests/test_files.h"

namespace fs = std::filesystem;

namespace {

using FileTest = InScratchFolder<>;

TEST_F(FileTest, SecondReaderSeesWhatTheWriterHasJustWritten) {
  const std::string path = Path("shared.bin");
  CnxWinWritableFile writer;
  ASSERT_EQ(1, writer.Open(path.c_str()));
  CnxWinReadableFile reader;
  ASSERT_EQ(1, reader.Open(path.c_str()));

  char buffer[4096];
  EXPECT_EQ(0, reader.Read(buffer, sizeof buffer));
  for (const std::string& piece : {std::string("hello"), std::string(" world"), std::string(3000, 'z')}) {
    ASSERT_EQ(1, writer.Write(piece.data(), static_cast<int>(piece.size())));
    ASSERT_EQ(static_cast<int>(piece.size()), reader.Read(buffer, sizeof buffer));
    EXPECT_EQ(piece, std::string(buffer, piece.size()));
  }
  EXPECT_EQ(0, reader.Read(buffer, sizeof buffer));
  EXPECT_EQ(0, reader.HasError());
  EXPECT_EQ(0, writer.HasError());
}

// A reader goes back to any position and reads the same bytes again; a
// failed seek sets the error flag, as a failed read does.
TEST_F(FileTest, SeekReadsAgainFromAnAbsolutePosition) {
  const std::string path = Path("again.bin");
  Make(path, "0123456789");
  CnxWinReadableFile reader;
  ASSERT_EQ(1, reader.Open(path.c_str()));
  char buffer[16];
  ASSERT_EQ(10, reader.Read(buffer, sizeof buffer));
  EXPECT_EQ(1, reader.Seek(0));
  EXPECT_EQ(10, reader.Read(buffer, sizeof buffer));
  EXPECT_EQ("0123456789", std::string(buffer, 10));
  EXPECT_EQ(1, reader.Seek(6));
  EXPECT_EQ(4, reader.Read(buffer, sizeof buffer));
  EXPECT_EQ("6789", std::string(buffer, 4));
  EXPECT_EQ(0, reader.HasError());
  EXPECT_EQ(0, reader.Seek(-1));
  EXPECT_EQ(1, reader.HasError());

  CnxWinReadableFile closed;
  EXPECT_EQ(0, closed.Seek(0));
  EXPECT_EQ(1, closed.HasError());
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}

// Readers opened from a writer's handle read its file, whatever its name
// leads to by then: the one through the cache sees each write, the one past
// the cache what was flushed. A closed handle gives no reader.
TEST_F(FileTest, ReadersOpenedFromTheWritersHandleReadItsFile) {
  const std::string path = Path("written.bin"), moved = Path("moved.bin");
  CnxWinWritableFile writer;
  ASSERT_EQ(1, writer.OpenNew(path.c_str()));
  CnxWinReadableFile reader;
  ASSERT_EQ(1, reader.ReOpen(writer.GetHandle()));
  // The name now leads to another file, where the system renames an open
  // file (Windows does not, without delete sharing).
  std::error_code renamed;
  fs::rename(path, moved, renamed);
  if (!renamed) Make(path, "another file");
  const std::string data(3 * 4096 + 7, 'u');
  ASSERT_EQ(1, writer.Write(data.data(), static_cast<int>(data.size())));
  alignas(4096) static char buffer[8 * 4096];
  EXPECT_EQ(static_cast<int>(data.size()), reader.Read(buffer, sizeof buffer));
  ASSERT_EQ(1, writer.Flush());
  CnxWinReadableFile unbuffered;
  ASSERT_EQ(1, unbuffered.ReOpenUnbuffered(writer.GetHandle()));
  EXPECT_EQ(static_cast<int>(data.size()), unbuffered.Read(buffer, sizeof buffer));
  EXPECT_EQ(data, std::string(buffer, data.size()));
  EXPECT_EQ(0, unbuffered.Read(buffer, sizeof buffer));
  EXPECT_EQ(0, unbuffered.HasError());

  CnxWinWritableFile closed;
  EXPECT_EQ(0, reader.ReOpen(closed.GetHandle()));
  EXPECT_EQ(INVALID_HANDLE_VALUE, reader.GetHandle());
  EXPECT_EQ(0, reader.HasError());
}

TEST_F(FileTest, WriterTruncatesAnExistingFile) {
  const std::string path = Path("old.txt");
  Make(path, "a much longer text that was there before");
  CnxWinWritableFile writer;
  ASSERT_EQ(1, writer.Open(path.c_str()));
  EXPECT_EQ(1, writer.Write("new", 3));
  writer.Close();
  EXPECT_EQ("new", Contents(path));
}

// A new file is made only where nothing is: a name that is taken, by a
// file or a folder, fails and leaves what is there.
TEST_F(FileTest, ANewFileIsMadeOnlyWhereNothingIs) {
  const std::string path = Path("kept.txt");
  Make(path, "the older text");
  fs::create_directory(Path("folder"));
  CnxWinWritableFile writer;
  for (const char* taken : {"kept.txt", "folder"}) {
    SCOPED_TRACE(taken);
    EXPECT_EQ(0, writer.OpenNew(Path(taken).c_str()));
    EXPECT_EQ(INVALID_HANDLE_VALUE, writer.GetHandle());
  }
  EXPECT_EQ("the older text", Contents(path));
  ASSERT_EQ(1, writer.OpenNew(Path("made.txt").c_str()));
  EXPECT_EQ(1, writer.Write("made", 4));
  writer.Close();
  EXPECT_EQ("made", Contents(Path("made.txt")));
}

TEST_F(FileTest, ReadAtEndAndEmptyWrite) {
  const std::string path = Path("five.txt");
  Make(path, "12345");
  CnxWinReadableFile reader;
  ASSERT_EQ(1, reader.Open(path.c_str()));
  char buffer[16];
  EXPECT_EQ(5, reader.Read(buffer, sizeof buffer));
  EXPECT_EQ(0, reader.Read(buffer, sizeof buffer));
  EXPECT_EQ(0, reader.HasError());

  CnxWinWritableFile writer;
  ASSERT_EQ(1, writer.Open(Path("empty").c_str()));
  EXPECT_EQ(1, writer.Write(buffer, 0));
  EXPECT_EQ(0, writer.HasError());
}

TEST_F(FileTest, FailedOpensReportTheWin32Code) {
  Make(Path("plain"), "x");
  struct Case {
    std::string name;
    DWORD readCode;   // opening it for reading
    DWORD writeCode;  // creating it
  } cases[] = {
      {Path("missing.txt"), ERROR_FILE_NOT_FOUND, 0},
      {Path("no-such-folder/file.txt"), ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND},
      {dir.string(), ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {Path("plain/below"), ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    CnxWinReadableFile reader;
    EXPECT_EQ(0, reader.Open(c.name.c_str())) << c.name;
    EXPECT_EQ(c.readCode, GetLastError()) << c.name;
    EXPECT_EQ(0, reader.HasError());
    if (c.writeCode != 0) {
      CnxWinWritableFile writer;
      EXPECT_EQ(0, writer.Open(c.name.c_str())) << c.name;
      EXPECT_EQ(c.writeCode, GetLastError()) << c.name;
      EXPECT_EQ(0, writer.HasError());
    }
  }
}

TEST_F(FileTest, FailedWriteSetsTheErrorFlagUntilClose) {
  // /dev/full is a real full disk; under wine it is reached through drive Z:.
  CnxWinWritableFile writer;
  if (!writer.Open("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  char block[4096] = {};
  EXPECT_EQ(0, writer.Write(block, sizeof block));
  EXPECT_EQ(ERROR_DISK_FULL, GetLastError());
  EXPECT_EQ(1, writer.HasError());
  EXPECT_EQ(0, writer.Write(block, 1));
  EXPECT_EQ(1, writer.HasError());
  writer.Close();
  EXPECT_EQ(0, writer.HasError());
}

// A negative count is refused before the system sees it: nothing is read
// into the buffer or written to the file, and the file's position stays.
TEST_F(FileTest, NegativeCountsFailWithoutASystemCall) {
  const std::string path = Path("source.txt");
  const std::string content(64, 's');
  Make(path, content);
  CnxWinReadableFile reader;
  ASSERT_EQ(1, reader.Open(path.c_str()));
  CnxWinWritableFile writer;
  ASSERT_EQ(1, writer.Open(Path("written").c_str()));
  for (const int count : {-1, -4096, INT_MIN}) {
    char buffer[8] = {'u', 'n', 't', 'o', 'u', 'c', 'h', 'd'};
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(-1, reader.Read(buffer, count)) << count;
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError()) << count;
    EXPECT_EQ(1, reader.HasError()) << count;
    EXPECT_EQ("untouchd", std::string(buffer, sizeof buffer)) << count;

    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(0, writer.Write(content.data(), count)) << count;
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError()) << count;
    EXPECT_EQ(1, writer.HasError()) << count;
  }
  char all[128];
  EXPECT_EQ(64, reader.Read(all, sizeof all));
  writer.Close();
  EXPECT_EQ("", Contents(Path("written")));
}

// Never opened, or opened and closed again; of 0 bytes as well, which would
// succeed on any handle: a transfer fails, ERROR_INVALID_HANDLE.
TEST_F(FileTest, TransfersOnAClosedObjectFail) {
  const std::string name = Path("closed");
  Make(name, "content");
  struct Case {
    const char* name;
    bool openedFirst;
    int count;
  } const cases[] = {
      {"never opened, 8 bytes", false, 8},
      {"never opened, 0 bytes", false, 0},
      {"closed, 8 bytes", true, 8},
      {"closed, 0 bytes", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CnxWinReadableFile reader;
    CnxWinWritableFile writer;
    if (c.openedFirst) {
      ASSERT_EQ(1, reader.Open(name.c_str()));
      ASSERT_EQ(1, writer.Open(Path("written").c_str()));
      reader.Close();
      writer.Close();
    }
    char buffer[8] = "1234567";
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(-1, reader.Read(buffer, c.count));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    EXPECT_EQ(1, reader.HasError());
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(0, writer.Write(buffer, c.count));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    EXPECT_EQ(1, writer.HasError());
    reader.Close();
    writer.Close();
    EXPECT_EQ(0, reader.HasError());
    EXPECT_EQ(0, writer.HasError());
  }
  EXPECT_EQ("content", Contents(name));
}

TEST_F(FileTest, OpenOnAnOpenObjectClosesTheOldHandle) {
  const std::string first = Path("first"), second = Path("second");
  Make(first, "1");
  Make(second, "22");
  CnxWinReadableFile reader;
  ASSERT_EQ(1, reader.Open(first.c_str()));
  CnxWinWritableFile writer;
  ASSERT_EQ(1, writer.Open(Path("w1").c_str()));
  ASSERT_EQ(1, reader.Open(second.c_str()));
  ASSERT_EQ(1, writer.Open(Path("w2").c_str()));
  // Windows cannot delete a file that is still open; on Linux a handle count
  // of this process would show it instead, so both checks are made.
  EXPECT_TRUE(fs::remove(first));
  EXPECT_TRUE(fs::remove(Path("w1")));
#ifndef _WIN32
  int open = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(entry.path(), ec);
    // Files in the folder only: the layer holds the folder of a new file
    // open for its sync.
    if (!ec && target.string().find(dir.string() + "/") == 0) ++open;
  }
  EXPECT_EQ(2, open);
#endif
  char buffer[8];
  EXPECT_EQ(2, reader.Read(buffer, sizeof buffer));
}

}  // namespace

namespace {

TEST_F(FileTest, FlushPutsAFileOnTheMediumAndPassesOverADevice) {
  CnxWinWritableFile file;
  ASSERT_EQ(1, file.Open(Path("flushed.bin").c_str()));
  ASSERT_EQ(1, file.Write("data", 4));
  EXPECT_EQ(1, file.Flush());
  EXPECT_EQ(0, file.HasError());
  file.Close();
  EXPECT_EQ("data", Contents(Path("flushed.bin")));

  // A device cannot be synchronised and has nothing to lose. /dev/null is
  // reached under wine as well; NUL is the name where there is no /dev/null.
  CnxWinWritableFile device;
  ASSERT_TRUE(device.Open("/dev/null") || device.Open("NUL"));
  ASSERT_EQ(1, device.Write("x", 1));
  EXPECT_EQ(1, device.Flush());
  EXPECT_EQ(0, device.HasError());

  CnxWinWritableFile closed;
  EXPECT_EQ(0, closed.Flush());
  EXPECT_EQ(1, closed.HasError());
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}

}  // namespace

namespace {

// The space set aside before a file is written: on this system's own file
// system it is set aside or cannot be (under wine, not implemented), and the
// writer goes on either way, the file's size unchanged; a closed object
// makes no call.
TEST_F(FileTest, ReserveSetsSpaceAsideOrGoesOnWithout) {
  CnxWinWritableFile file;
  ASSERT_EQ(1, file.Open(Path("reserved.bin").c_str()));
  EXPECT_EQ(1, file.Reserve(1 << 20));
  EXPECT_EQ(ERROR_SUCCESS, GetLastError());
  ASSERT_EQ(1, file.Write("data", 4));
  // The end of the reservation keeps every byte written, and the writer
  // writes on from where it was.
  EXPECT_EQ(1, file.EndReservation());
  EXPECT_EQ(0, file.HasError());
  ASSERT_EQ(1, file.Write("more", 4));
  file.Close();
  EXPECT_EQ("datamore", Contents(Path("reserved.bin")));

  CnxWinWritableFile closed;
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(0, closed.Reserve(4096));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}

}  // namespace
