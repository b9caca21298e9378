// What the end-to-end tests expect of the command: its console texts and
// digest file, and the checks of a run against them. The texts are the
// golden files of tests/texts/, which the Python tests read too: UTF-8,
// converted to Shift_JIS with iconv at run time, so they do not share the
// command's own path to its bytes.
#ifndef DUPSUM_TESTS_E2E_EXPECT_H
#define DUPSUM_TESTS_E2E_EXPECT_H

#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/harness.h"

// ---- Texts -----------------------------------------------------------------

// The golden text tests/texts/NAME.txt, UTF-8 and exactly as the file holds
// it (a last line feed only where the command prints one), with {title}
// filled in; its other fields ({source}, {destination}, {size}, {md5},
// {number}, {code}, {text}, {date}) are the caller's.
std::string Golden(const std::string& name);

// The bytes of a UTF-8 text in a character set of iconv's ("CP1252").
std::string Encode(const std::string& utf8, const char* charset);

// The Shift_JIS (code page 932) bytes of a UTF-8 text.
std::string Sjis(const std::string& utf8);

// A console text as the command prints it: Shift_JIS, and under wine the
// C runtime's text mode turns each line feed into CR LF.
std::string Console(const std::string& utf8);

// Shift_JIS output shown in UTF-8 for failure messages, CRs made visible.
std::string Readable(const std::string& sjis);

// Byte-for-byte equality of console or file texts, shown readably when not.
testing::AssertionResult SameText(const std::string& expected, const std::string& actual);

extern const std::string kTitle;
extern const std::string kUsage;
extern const std::string kSameName;
extern const std::string kMismatch;

// The header of a copy: the title, the source and the destination.
std::string Header(const std::string& source, const std::string& destination);

// ---- Checks of a run -------------------------------------------------------

// The digest file at path, byte for byte, with its date line taken during
// the run.
void ExpectDigestFile(const std::string& path, const std::string& md5,
                      const std::string& destination, const Outcome& run);

// The header and the completion report of a successful run, exactly, with
// numbers that fit the size.
void ExpectReport(const Outcome& run, const std::string& source, const std::string& destination,
                  const std::string& groupedSize, const std::string& md5, long long size);

// md5sum's own check of a digest file, from the sandbox.
void ExpectMd5sumCheck(const Sandbox& box, const std::string& destination);

// A successful copy: exit code, console text, destination, digest file, and
// md5sum's own check of that file.
void ExpectCopied(const Sandbox& box, const Outcome& run, const std::string& source,
                  const std::string& destination, const std::string& groupedSize);

// As ExpectCopied, for names that reach the command as other bytes than the
// UTF-8 it is given (under wine, the ANSI code page's): its header and
// digest line show sourceBytes and destinationBytes. md5sum's check is left
// out: the digest line's name is no name of the host's.
void ExpectCopiedAs(const Sandbox& box, const Outcome& run, const std::string& source,
                    const std::string& destination, const std::string& sourceBytes,
                    const std::string& destinationBytes, const std::string& groupedSize);

// No new file of the command's (".NAME.dupsum-XXXXXX") is left in folder.
void ExpectNoNewFileLeft(const std::string& folder);

// The header and then the line of a failed system call: the code exactly,
// natively the host's text for errnoValue, under wine any one-line text;
// then, for a call about a third file, the line that names it.
void ExpectSystemError(const Outcome& run, const std::string& source,
                       const std::string& destination, unsigned code, int errnoValue,
                       const std::string& failedFileName = "");

// The line of a failed system call alone, as ExpectSystemError checks it,
// of a run refused before its header.
void ExpectSystemErrorOnly(const Outcome& run, unsigned code, int errnoValue);

// The header and then the line of a refused destination: ERROR_NOT_SUPPORTED
// with the host's text (natively the errno EOPNOTSUPP's); for a refused
// digest file, the line that names it.
void ExpectNotSupported(const Outcome& run, const std::string& source,
                        const std::string& destination, const std::string& failedFileName = "");

#endif  // DUPSUM_TESTS_E2E_EXPECT_H
