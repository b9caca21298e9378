// Symbolic links made again elsewhere, as they are: a link is copied as a
// link, never as what it leads to.
#ifndef DUPSUM_PLATFORM_LINKS_H
#define DUPSUM_PLATFORM_LINKS_H

// Makes a new symbolic link at newName that holds what the link at existing
// holds, its text as it is (a relative link stays relative), where nothing
// is (never over a file: ERROR_ALREADY_EXISTS). 1, or 0 with the last error.
// On Windows no link is made: ERROR_NOT_SUPPORTED.
int CnxMakeLinkLike(const char* existing, const char* newName);

#endif  // DUPSUM_PLATFORM_LINKS_H
