#include "platform/console.h"
#include "tool/messages.h"
#include "tool/tool.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    PrintUsage();
    return 0;
  }
  CnxString source, destination;
  source.Set(argv[1]);
  destination.Set(argv[2]);

  // Two names for one file would let the copy truncate its own source through
  // the destination handle, so they count as the same name; so does a digest
  // file that is the source or an existing destination under another name.
  // The copy loop checks the digest file again once the copy exists.
  if (source.IsEqual(destination) ||
      IsSameFile(source.GetString(), destination.GetString()) ||
      DigestFileClashes(source.GetString(), destination.GetString())) {
    ConsolePrintf(kSameNameError);
    return 1;
  }
  // Standard output that is one of the files would take the report into it:
  // refused before anything is printed to it or opened for writing.
  if (StandardOutputClashes(source.GetString(), destination.GetString())) {
    PrintSameNameError(1);
    return 1;
  }
  switch (CopyFileWithDigest(source.GetString(), destination.GetString())) {
    case 0:
      return 0;
    case 1:
      return 1;
    default:
      PrintSystemError();
      return 1;
  }
}
