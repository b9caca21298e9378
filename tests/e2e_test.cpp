// End-to-end tests of the dupsum command: the real binary, run as a process of
// its own on real files, natively or as the Windows build under wine.
//
//   dupsum_e2e --dupsum PATH [--wine PATH] [--slow] [gtest flags]
//
// --wine runs the command through that wrapper (scripts/wine-run); --slow
// enables the copy of a file above 4 GiB.
//
// Every test works in a fresh folder under TMPDIR, which is also the
// command's working directory. Expected console texts are written here in
// UTF-8 and converted to Shift_JIS with iconv at run time, so they do not
// share the command's own path to its bytes.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/scratch_folder.h"

extern char** environ;

namespace {

struct Options {
  std::string dupsum;
  std::string wine;
  bool slow = false;
};

Options options;

bool UnderWine() { return !options.wine.empty(); }

// ---- Texts -----------------------------------------------------------------

std::string Iconv(const std::string& text, const char* to, const char* from, bool* ok) {
  *ok = false;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string();
  std::string out;
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  *ok = true;
  while (inLeft > 0) {
    char buffer[4096];
    char* o = buffer;
    size_t oLeft = sizeof buffer;
    const size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    out.append(buffer, static_cast<size_t>(o - buffer));
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      *ok = false;
      break;
    }
  }
  iconv_close(cd);
  return out;
}

// The Shift_JIS (code page 932) bytes of a UTF-8 text.
std::string Sjis(const std::string& utf8) {
  bool ok;
  std::string out = Iconv(utf8, "CP932", "UTF-8", &ok);
  if (!ok) ADD_FAILURE() << "iconv cannot convert to CP932: " << utf8;
  return out;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A console text as the command prints it: Shift_JIS, and under wine the
// C runtime's text mode turns each line feed into CR LF.
std::string Console(const std::string& utf8) {
  const std::string bytes = Sjis(utf8);
  return UnderWine() ? Replace(bytes, "\n", "\r\n") : bytes;
}

// Shift_JIS output shown in UTF-8 for failure messages, CRs made visible.
std::string Readable(const std::string& sjis) {
  bool ok;
  std::string text = Iconv(sjis, "UTF-8", "CP932", &ok);
  if (!ok) text = sjis;
  return "\n" + Replace(text, "\r", "\\r");
}

std::string Difference(const std::string& expected, const std::string& actual);

// Byte-for-byte equality of console or file texts, shown readably when not.
testing::AssertionResult SameText(const std::string& expected, const std::string& actual) {
  if (expected == actual) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "expected:" << Readable(expected) << "\nactual:" << Readable(actual) << "\n"
         << Difference(expected, actual);
}

std::string Hex8(unsigned code) {
  char text[16];
  snprintf(text, sizeof text, "0x%08X", code);
  return text;
}

const std::string kTitle = "Dupsum [Version 0.00.2 : Jan 28 2006]";

// clang-format off
const std::string kUsage =
    kTitle + "\n" +
    "作成: dupsum 開発チーム  書き込んだ内容を読み戻して確かめながらコピーし、MD5を記録します。\n"
    "\n"
    "このプログラムはファイルをコピーすると同時に、ファイルのMD5を生成するコマンドラインツールです。"
    "MD5は主にファイルを長期保存するときにデータが破壊されていなかを確認する場合や、"
    "更新されていなかを確認する場合に使用します。\n"
    "\n"
    "ファイルの更新を確認する方法として、ファイルの最終更新日時を使用する方法がありますが、"
    "ユーザーが自由に最終更新日時を変更できるため確実な方法ではありません。 "
    "また、HDDの記憶領域が破壊された場合に関しても、その破壊されたという事実を知ることは難しくなります。 "
    "そういった場合でも、MD5を使用することでファイルの内容が更新されていないかを確認することができます。\n"
    "\n"
    "このプログラムを使用するときの留意点は下記のとおりです。\n"
    "\n"
    "・2GBを超えるファイルにも対応しています。\n"
    "・ファイルの属性等のコピーは行いません。\n"
    "・ファイルが既に存在する場合は上書きされます。\n"
    "\n\n"
    "◆使用方法について\n"
    "\n"
    "dupsum コピー元ファイル名 コピー先ファイル名\n"
    "\n"
    "例: dupsum C:\\A.TXT C:\\B.TXT     : C:\\A.TXTをC:\\B.TXTにコピーします。\n"
    "\n\n"
    "◆出力情報のファイル名について\n"
    "\n"
    "出力されるMD5ファイル名は、下記の規則で出力されます。\n"
    "\n"
    "MD5ファイル名 ＝ コピー先ファイル名 + .md5\n"
    "\n\n"
    "◆コマンドの終了コードについて\n"
    "\n"
    "コピーが正常に終了した場合は 0、異常終了した場合は 1 を返します。\n"
    "\n\n";
// clang-format on

const std::string kSameName = "error: コピー元ファイル名と、コピー先ファイル名が同じです。\n";

std::string Header(const std::string& source, const std::string& destination) {
  return "\n" + kTitle + "\n\nコピー元: " + source + "\nコピー先: " + destination + "\n";
}

// The completion report; each {F} is a number as printf writes it.
std::string ReportPattern(const std::string& groupedSize, const std::string& md5) {
  return "\nサイズ:     " + groupedSize + " Byte(s)\n" + "MD5:        " + md5 + "\n" +
         "処理時間:   {F} 秒 ({F} 時間)\n"
         "転送レート: {F} MByte/秒   {F} MByte/分   {F} MByte/時間\n"
         "\n"
         "コピーを正常に完了しました。\n";
}

// Matches text against a pattern whose {F} stand for runs of printable ASCII
// without blanks; the runs go to fields in order.
bool MatchFields(const std::string& text, const std::string& pattern,
                 std::vector<std::string>* fields) {
  fields->clear();
  size_t at = 0;
  size_t from = 0;
  for (;;) {
    const size_t mark = pattern.find("{F}", from);
    const std::string literal =
        pattern.substr(from, mark == std::string::npos ? mark : mark - from);
    if (text.compare(at, literal.size(), literal) != 0) return false;
    at += literal.size();
    if (mark == std::string::npos) return at == text.size();
    const size_t start = at;
    while (at < text.size() && text[at] > ' ' && text[at] < 0x7F) ++at;
    if (at == start) return false;
    fields->push_back(text.substr(start, at - start));
    from = mark + 3;
  }
}

// The date text of the digest file for a moment, in local time.
std::string DateText(time_t t) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  struct tm local;
  if (localtime_r(&t, &local) == nullptr) return "(no local time)";
  char text[64];
  snprintf(text, sizeof text, "%s, %d %s %04d %02d:%02d:%02d +0900", kDays[local.tm_wday],
           local.tm_mday, kMonths[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min,
           local.tm_sec);
  return text;
}

// ---- Files -----------------------------------------------------------------

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsSymlink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

long long SizeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

std::string ReadAll(const std::string& path) {
  std::string data;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return data;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) data.append(buffer, n);
  fclose(f);
  return data;
}

void WriteAll(const std::string& path, const std::string& data) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, f) << path << ": " << strerror(errno);
  EXPECT_EQ(data.size(), fwrite(data.data(), 1, data.size(), f));
  EXPECT_EQ(0, fclose(f));
}

// "" when two contents are equal, else where they part (not the bytes
// themselves, which may be megabytes).
std::string Difference(const std::string& expected, const std::string& actual) {
  if (expected == actual) return std::string();
  size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  return "expected " + std::to_string(expected.size()) + " bytes, got " +
         std::to_string(actual.size()) + ", first difference at offset " + std::to_string(at);
}

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 generator(seed);
  std::string data(n, '\0');
  for (char& c : data) c = static_cast<char>(generator() & 0xFF);
  return data;
}

// Compares two files in pieces, so that it also serves for files of gigabytes.
bool SameContent(const std::string& a, const std::string& b) {
  FILE* fa = fopen(a.c_str(), "rb");
  FILE* fb = fopen(b.c_str(), "rb");
  bool same = fa != nullptr && fb != nullptr;
  std::vector<char> ba(1 << 20), bb(1 << 20);
  while (same) {
    const size_t na = fread(ba.data(), 1, ba.size(), fa);
    const size_t nb = fread(bb.data(), 1, bb.size(), fb);
    if (na != nb || memcmp(ba.data(), bb.data(), na) != 0) same = false;
    if (na == 0) break;
  }
  if (fa != nullptr) fclose(fa);
  if (fb != nullptr) fclose(fb);
  return same;
}

std::set<std::string> Listing(const std::string& folder) {
  std::set<std::string> names;
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) return names;
  while (struct dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
  }
  closedir(d);
  return names;
}

// A fresh folder under TMPDIR, removed with its contents at the end.
class Sandbox {
 public:
  Sandbox() : scratch("dupsum-e2e"), folder(scratch.Dir().string()) {
    if (folder.empty()) ADD_FAILURE() << "no scratch folder: " << strerror(errno);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& Dir() const { return folder; }

  // Where a name given to the command (relative to this folder, absolute, or
  // a Windows name on drive Z:, which wine maps to the root) lies on the host.
  std::string Host(const std::string& name) const {
    if (!name.empty() && name[0] == '/') return name;
    if (name.compare(0, 3, "Z:\\") == 0) return Replace(name.substr(2), "\\", "/");
    return folder + "/" + name;
  }

  // The absolute spelling of a name in this folder for the command.
  std::string Absolute(const std::string& name) const {
    if (UnderWine()) return "Z:" + Replace(folder + "/" + name, "/", "\\");
    return folder + "/" + name;
  }

 private:
  ScratchFolder scratch;
  const std::string folder;
};

// The host's name of a file for a Windows program: Z: and backslashes.
std::string WindowsName(const std::string& path) { return "Z:" + Replace(path, "/", "\\"); }

// ---- Processes -------------------------------------------------------------

// The child's standard input and output: /dev/null and a pipe, or closed.
enum class Standard { kRedirected, kOutputClosed, kInputAndOutputClosed };

struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string err;
  time_t started = 0;
  time_t ended = 0;
};

void Drain(int fd, std::string* sink, bool* open) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      sink->append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) *open = false;
    if (n < 0 && errno == EINTR) continue;
    return;  // end of file, or nothing more for now
  }
}

// Runs a program (searched on PATH) in a folder with standard input from
// /dev/null, capturing standard output and error apart (or with input and
// output closed, as standard says; error is always captured). env entries
// "NAME=value" are set for the child only.
// The output is taken until the child has exited: helper processes of wine
// may hold the pipes open longer. A child still running after limitSeconds
// is killed, so that a hung command fails the test instead of the run.
Outcome Spawn(const std::vector<std::string>& args, const std::string& folder,
              const std::vector<std::string>& env = {}, int limitSeconds = 300,
              Standard standard = Standard::kRedirected) {
  Outcome run;
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string& set : env) {
      replaced = replaced || set.compare(0, name.size() + 1, name + "=") == 0;
    }
    if (!replaced) environment.push_back(entry);
  }
  environment.insert(environment.end(), env.begin(), env.end());
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << strerror(errno);
    return run;
  }
  run.started = time(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (standard == Standard::kInputAndOutputClosed) {
      close(0);
    } else {
      const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
      dup2(in, 0);
    }
    if (standard == Standard::kRedirected) {
      dup2(outPipe[1], 1);
    } else {
      close(1);
    }
    dup2(errPipe[1], 2);
    if (chdir(folder.c_str()) == 0) execvpe(argv[0], argv.data(), envp.data());
    dprintf(2, "cannot run %s in %s: %s\n", argv[0], folder.c_str(), strerror(errno));
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << strerror(errno);
    close(outPipe[0]);
    close(errPipe[0]);
    return run;
  }
  fcntl(outPipe[0], F_SETFL, O_NONBLOCK);
  fcntl(errPipe[0], F_SETFL, O_NONBLOCK);

  bool outOpen = true, errOpen = true, exited = false;
  int status = 0;
  while (outOpen || errOpen) {
    pollfd fds[2] = {{outOpen ? outPipe[0] : -1, POLLIN, 0},
                     {errOpen ? errPipe[0] : -1, POLLIN, 0}};
    poll(fds, 2, 20);
    if (outOpen) Drain(outPipe[0], &run.out, &outOpen);
    if (errOpen) Drain(errPipe[0], &run.err, &errOpen);
    if (waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      if (outOpen) Drain(outPipe[0], &run.out, &outOpen);
      if (errOpen) Drain(errPipe[0], &run.err, &errOpen);
      break;
    }
    if (time(nullptr) - run.started > limitSeconds) {
      ADD_FAILURE() << args[0] << " still running after " << limitSeconds << " s; killed";
      kill(pid, SIGKILL);
      break;
    }
  }
  if (!exited) waitpid(pid, &status, 0);
  close(outPipe[0]);
  close(errPipe[0]);
  run.ended = time(nullptr);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// Runs the command in the sandbox.
Outcome Dupsum(const Sandbox& box, const std::vector<std::string>& names,
               int limitSeconds = 300) {
  std::vector<std::string> args;
  if (UnderWine()) args.push_back(options.wine);
  args.push_back(options.dupsum);
  args.insert(args.end(), names.begin(), names.end());
  return Spawn(args, box.Dir(), {}, limitSeconds);
}

// The MD5 of a file by the system's md5sum.
std::string Md5sum(const std::string& path) {
  const Outcome run = Spawn({"md5sum", "-b", path}, "/");
  EXPECT_EQ(0, run.exitCode) << run.err;
  return run.out.substr(0, 32);
}

// ---- Expectations ----------------------------------------------------------

// Digits, a point and the given number of decimals, as %.Nf prints a
// finite value that is not negative.
bool IsFixed(const std::string& text, size_t decimals) {
  const size_t point = text.find('.');
  if (point == 0 || point == std::string::npos || text.size() != point + 1 + decimals) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i != point && (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

// The numbers of the report: the time in seconds and hours, and the rates
// the formula gives for the printed (millisecond) time.
void ExpectReportNumbers(const std::vector<std::string>& fields, long long size) {
  ASSERT_EQ(5u, fields.size());
  ASSERT_TRUE(IsFixed(fields[0], 3)) << "seconds: " << fields[0];
  EXPECT_TRUE(IsFixed(fields[1], 2)) << "hours: " << fields[1];
  const double seconds = atof(fields[0].c_str());
  EXPECT_NEAR(seconds / 3600, atof(fields[1].c_str()), 0.0051) << "hours: " << fields[1];
  const long long ms = llround(seconds * 1000);
  if (ms == 0) return;  // rates of a division by zero: whatever printf makes of them
  const double rate = static_cast<double>(size) / (ms * 0.001) / 1048576;
  const double factors[] = {1, 60, 3600};
  for (int i = 0; i < 3; ++i) {
    const std::string& field = fields[2 + i];
    ASSERT_TRUE(IsFixed(field, 3)) << "rate: " << field;
    const double expected = rate * factors[i];
    EXPECT_NEAR(expected, atof(field.c_str()), 0.0005 + expected * 1e-12) << "rate #" << i;
  }
}

// The digest file's text, byte for byte, with its date line taken during
// the run.
void ExpectDigestText(const std::string& content, const std::string& md5,
                      const std::string& destination, const Outcome& run) {
  const std::string head = Sjis("//\n// " + kTitle + "\n//\n//    現在時刻: ");
  const std::string tail = "\n//\n\n" + md5 + " " + Sjis(destination) + "\n";
  ASSERT_GE(content.size(), head.size() + tail.size()) << Readable(content);
  ASSERT_TRUE(SameText(head, content.substr(0, head.size())));
  ASSERT_TRUE(SameText(tail, content.substr(content.size() - tail.size())));
  const std::string date = content.substr(head.size(), content.size() - head.size() - tail.size());
  bool inRun = false;
  for (time_t t = run.started - 1; t <= run.ended + 1 && !inRun; ++t) inRun = date == DateText(t);
  EXPECT_TRUE(inRun) << "date line \"" << date << "\", run from " << DateText(run.started) << " to "
                     << DateText(run.ended);
}

void ExpectDigestFile(const std::string& path, const std::string& md5,
                      const std::string& destination, const Outcome& run) {
  ASSERT_TRUE(Exists(path)) << path;
  ExpectDigestText(ReadAll(path), md5, destination, run);
}

// The header and the completion report of a successful run, exactly, with
// numbers that fit the size.
void ExpectReport(const Outcome& run, const std::string& source, const std::string& destination,
                  const std::string& groupedSize, const std::string& md5, long long size) {
  std::vector<std::string> fields;
  const std::string pattern =
      Console(Header(source, destination) + ReportPattern(groupedSize, md5));
  EXPECT_TRUE(MatchFields(run.out, pattern, &fields))
      << "output:" << Readable(run.out) << "expected:" << Readable(pattern);
  if (!fields.empty()) ExpectReportNumbers(fields, size);
}

// md5sum's own check of a digest file, from the sandbox.
void ExpectMd5sumCheck(const Sandbox& box, const std::string& destination) {
  const Outcome check = Spawn({"md5sum", "-c", destination + ".md5"}, box.Dir());
  EXPECT_EQ(0, check.exitCode) << check.out << check.err;
  EXPECT_EQ(destination + ": OK\n", check.out);
}

// A successful copy: exit code, console text, destination, digest file, and
// md5sum's own check of that file.
void ExpectCopied(const Sandbox& box, const Outcome& run, const std::string& source,
                  const std::string& destination, const std::string& groupedSize) {
  EXPECT_EQ(0, run.exitCode);
  EXPECT_EQ("", run.err);
  const std::string sourcePath = box.Host(source);
  const std::string destinationPath = box.Host(destination);
  EXPECT_TRUE(SameContent(sourcePath, destinationPath)) << destinationPath;
  const std::string md5 = Md5sum(sourcePath);
  ExpectReport(run, source, destination, groupedSize, md5, SizeOf(sourcePath));
  ExpectDigestFile(destinationPath + ".md5", md5, destination, run);
  if (destination.compare(0, 3, "Z:\\") != 0) {  // md5sum takes host names only
    ExpectMd5sumCheck(box, destination);
  }
}

// The header and then the line of a failed system call: the code exactly,
// natively the host's text for errnoValue, under wine any one-line text.
void ExpectSystemError(const Outcome& run, const std::string& source,
                       const std::string& destination, unsigned code, int errnoValue) {
  EXPECT_EQ(1, run.exitCode);
  EXPECT_EQ("", run.err);
  const std::string head = Console(Header(source, destination)) + "error: [" + Hex8(code) + "] ";
  ASSERT_TRUE(SameText(head, run.out.substr(0, head.size()))) << "output:" << Readable(run.out);
  const std::string text = run.out.substr(head.size());
  if (!UnderWine()) {
    EXPECT_EQ(std::string(strerror(errnoValue)) + "\n", text);
  } else {
    // Wine's own text ends in CR LF, which text mode may make CR CR LF.
    const size_t end = text.find_first_of("\r\n");
    const bool oneLine = end != std::string::npos && end > 0 && text.find_first_not_of(' ') < end &&
                         text.find_first_not_of('\r', end) == text.size() - 1 &&
                         text.back() == '\n';
    EXPECT_TRUE(oneLine) << Readable(text);
  }
}

// ---- Usage and names -------------------------------------------------------

TEST(Usage, FewerThanTwoNamesPrintTheUsageText) {
  const std::vector<std::vector<std::string>> cases = {{}, {"only.bin"}};
  for (const std::vector<std::string>& names : cases) {
    SCOPED_TRACE(names.size());
    Sandbox box;
    WriteAll(box.Host("only.bin"), "kept");
    const Outcome run = Dupsum(box, names);
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ("", run.err);
    EXPECT_TRUE(SameText(Console(kUsage), run.out));
    EXPECT_EQ(std::set<std::string>{"only.bin"}, Listing(box.Dir()));
    EXPECT_EQ("kept", ReadAll(box.Host("only.bin")));
  }
}

TEST(Names, AThirdNameIsIgnored) {
  Sandbox box;
  WriteAll(box.Host("src.bin"), RandomBytes(1000, 3));
  WriteAll(box.Host("third.bin"), "third");
  const Outcome run = Dupsum(box, {"src.bin", "dst.bin", "third.bin", "fourth.bin"});
  ExpectCopied(box, run, "src.bin", "dst.bin", "1,000");
  EXPECT_EQ((std::set<std::string>{"src.bin", "dst.bin", "dst.bin.md5", "third.bin"}),
            Listing(box.Dir()));
  EXPECT_EQ("third", ReadAll(box.Host("third.bin")));
}

// One file under two names is refused before anything is printed or opened
// for writing, whether the names are equal or only lead to the same file.
TEST(Names, OneFileUnderTwoNamesIsRefused) {
  enum Link { kNoLink, kHardLink, kSymbolicLink };
  struct Case {
    const char* what;
    Link link;  // how other.bin is made to name a.bin
    std::string source;
    std::string destination;
  };
  const std::vector<Case> cases = {
      {"equal names", kNoLink, "a.bin", "a.bin"},
      {"equal names of a missing file", kNoLink, "none.bin", "none.bin"},
      {"hard link", kHardLink, "a.bin", "other.bin"},
      {"symbolic link as destination", kSymbolicLink, "a.bin", "other.bin"},
      {"symbolic link as source", kSymbolicLink, "other.bin", "a.bin"},
      {"./ before the name", kNoLink, "./a.bin", "a.bin"},
      {"absolute and relative", kNoLink, "", "a.bin"},  // the source made absolute below
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    const std::string data = RandomBytes(5000, 7);
    WriteAll(box.Host("a.bin"), data);
    WriteAll(box.Host("a.bin.md5"), "older digest\n");
    if (c.link == kHardLink) {
      ASSERT_EQ(0, link(box.Host("a.bin").c_str(), box.Host("other.bin").c_str()));
    }
    if (c.link == kSymbolicLink) {
      ASSERT_EQ(0, symlink("a.bin", box.Host("other.bin").c_str()));
    }
    const std::set<std::string> before = Listing(box.Dir());
    const std::string source = c.source.empty() ? box.Absolute("a.bin") : c.source;

    const Outcome run = Dupsum(box, {source, c.destination});
    EXPECT_EQ(1, run.exitCode);
    EXPECT_EQ("", run.err);
    EXPECT_TRUE(SameText(Console(kSameName), run.out));
    EXPECT_EQ(before, Listing(box.Dir()));
    EXPECT_EQ("", Difference(data, ReadAll(box.Host("a.bin"))));
    EXPECT_EQ("older digest\n", ReadAll(box.Host("a.bin.md5")));
    if (c.link == kSymbolicLink) {
      EXPECT_TRUE(IsSymlink(box.Host("other.bin")));
    }
  }
}

// A file's content for comparison: short texts as they are, longer ones by
// length and hash, so that a failure does not print kilobytes.
std::string Fingerprint(const std::string& content) {
  if (content.size() <= 64) return content;
  return std::to_string(content.size()) + " bytes, hash " +
         std::to_string(std::hash<std::string>()(content));
}

// What a folder holds: each name with its content, or a link with its
// target.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> entries;
  for (const std::string& name : Listing(folder)) {
    const std::string path = folder + "/" + name;
    struct stat st;
    if (IsSymlink(path)) {
      char target[4096];
      const ssize_t n = readlink(path.c_str(), target, sizeof target);
      entries[name] = "link to " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    } else if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      entries[name] = "no regular file";  // not opened: a FIFO's open would wait
    } else {
      entries[name] = Fingerprint(ReadAll(path));
    }
  }
  return entries;
}

// A digest file (the destination's name and ".md5") that is the source or
// the copy under another name would overwrite it. Where that shows before
// the copy it is refused as one file under two names is; a link that only
// leads to the copy once it exists is refused after the copy, before the
// digest file is opened.
TEST(Names, ADigestFileThatIsTheSourceOrTheCopyIsRefused) {
  enum Link { kNoLink, kHardLink, kSymbolicLink };
  struct Case {
    const char* what;
    std::string source;  // holds the data; dst.bin.md5 is the digest file
    bool destinationExists;
    Link link;  // how dst.bin.md5 is made to lead to target
    const char* target;
    bool refusedUpFront;
  };
  const std::vector<Case> cases = {
      {"the source is the digest file", "dst.bin.md5", false, kNoLink, "", true},
      {"the source is the digest file of an existing copy", "dst.bin.md5", true, kNoLink, "",
       true},
      {"hard link to the source", "src.bin", false, kHardLink, "src.bin", true},
      {"symbolic link to the source", "src.bin", false, kSymbolicLink, "src.bin", true},
      {"hard link to the existing destination", "src.bin", true, kHardLink, "dst.bin", true},
      {"symbolic link to the existing destination", "src.bin", true, kSymbolicLink, "dst.bin",
       true},
      {"dangling symbolic link to the destination", "src.bin", false, kSymbolicLink, "dst.bin",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    const std::string data = RandomBytes(9000, 41);
    WriteAll(box.Host(c.source), data);
    if (c.destinationExists) WriteAll(box.Host("dst.bin"), "the older copy\n");
    if (c.link == kHardLink) {
      ASSERT_EQ(0, link(box.Host(c.target).c_str(), box.Host("dst.bin.md5").c_str()));
    }
    if (c.link == kSymbolicLink) {
      ASSERT_EQ(0, symlink(c.target, box.Host("dst.bin.md5").c_str()));
    }
    const std::map<std::string, std::string> before = Snapshot(box.Dir());

    const Outcome run = Dupsum(box, {c.source, "dst.bin"});
    EXPECT_EQ(1, run.exitCode);
    EXPECT_EQ("", run.err);
    if (c.refusedUpFront) {
      EXPECT_TRUE(SameText(Console(kSameName), run.out));
      EXPECT_EQ(before, Snapshot(box.Dir()));
    } else {
      EXPECT_TRUE(SameText(Console(Header(c.source, "dst.bin") + kSameName), run.out));
      std::map<std::string, std::string> after = before;
      after["dst.bin"] = Fingerprint(data);
      EXPECT_EQ(after, Snapshot(box.Dir()));
    }
  }
}

TEST(Names, NamesDifferingOnlyInCaseAreTwoFilesOnLinux) {
  if (UnderWine()) GTEST_SKIP() << "wine folds the case of file names";
  Sandbox box;
  const std::string data = RandomBytes(4500, 11);
  WriteAll(box.Host("case.bin"), data);
  const Outcome run = Dupsum(box, {"case.bin", "CASE.bin"});
  ExpectCopied(box, run, "case.bin", "CASE.bin", "4,500");
  EXPECT_EQ("", Difference(data, ReadAll(box.Host("case.bin"))));
}

// ---- Copies ----------------------------------------------------------------

struct CopyCase {
  const char* name;
  size_t size;
  const char* groupedSize;
  bool absoluteSource;
  bool absoluteDestination;
  bool inFolders;  // in/src.bin to out/dst.bin instead of the sandbox itself
};

void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

class Copy : public testing::TestWithParam<CopyCase> {};

TEST_P(Copy, CopiesVerifiesAndRecordsTheDigest) {
  const CopyCase& c = GetParam();
  Sandbox box;
  std::string source = c.inFolders ? "in/src.bin" : "src.bin";
  std::string destination = c.inFolders ? "out/dst.bin" : "dst.bin";
  if (c.inFolders) {
    ASSERT_EQ(0, mkdir(box.Host("in").c_str(), 0777));
    ASSERT_EQ(0, mkdir(box.Host("out").c_str(), 0777));
  }
  const std::string data = RandomBytes(c.size, static_cast<unsigned>(c.size));
  WriteAll(box.Host(source), data);
  if (c.absoluteSource) source = box.Absolute(source);
  if (c.absoluteDestination) destination = box.Absolute(destination);

  const Outcome run = Dupsum(box, {source, destination});
  ExpectCopied(box, run, source, destination, c.groupedSize);
  EXPECT_EQ("", Difference(data, ReadAll(box.Host(source))));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, Copy,
    testing::Values(CopyCase{"Empty", 0, "0", false, false, false},
                    CopyCase{"OneByte", 1, "1", false, false, false},
                    CopyCase{"OneBlock", 4096, "4,096", false, false, false},
                    CopyCase{"BlockAndAByte", 4097, "4,097", false, false, false},
                    CopyCase{"OddSizeInFolders", 10007, "10,007", false, false, true},
                    CopyCase{"AbsoluteNames", 69631, "69,631", true, true, false},
                    CopyCase{"AbsoluteSourceOnly", 123457, "123,457", true, false, true},
                    CopyCase{"SomeMiB", 3158073, "3,158,073", false, false, false}),
    [](const testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

TEST(Overwrite, AnExistingDestinationAndDigestFileAreReplaced) {
  Sandbox box;
  const std::string data = RandomBytes(5000, 5);
  WriteAll(box.Host("src.bin"), data);
  WriteAll(box.Host("dst.bin"), RandomBytes(20000, 6));
  WriteAll(box.Host("dst.bin.md5"), std::string(3000, 'x') + "\n");
  const Outcome run = Dupsum(box, {"src.bin", "dst.bin"});
  ExpectCopied(box, run, "src.bin", "dst.bin", "5,000");
  EXPECT_EQ(5000, SizeOf(box.Host("dst.bin")));
}

// ---- Named pipes and closed standard descriptors ---------------------------

// A writer process for a FIFO: it waits for a reader in its open and then
// writes the data at once, as a shell's "cat data > fifo" would but without
// the exec in between, so that a reader that comes and goes is soon seen.
// It dies of SIGPIPE when no reader is left while it writes.
pid_t StartFifoWriter(const std::string& data, const std::string& fifo) {
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);
    const int fd = open(fifo.c_str(), O_WRONLY);
    if (fd < 0) _exit(126);
    for (size_t at = 0; at < data.size();) {
      const ssize_t n = write(fd, data.data() + at, data.size() - at);
      if (n < 0 && errno != EINTR) _exit(125);
      if (n > 0) at += static_cast<size_t>(n);
    }
    _exit(0);
  }
  return pid;
}

// Copies data, as src.bin, to destination while a FIFO at fifo has a reader
// that waits on it and reads nothing until the run has ended (its open, with
// O_NONBLOCK, does not wait for a writer); what that reader got is left in
// received.
Outcome CopyBesideAFifo(const Sandbox& box, const std::string& data,
                        const std::string& destination, const std::string& fifo,
                        std::string* received) {
  WriteAll(box.Host("src.bin"), data);
  if (mkfifo(box.Host(fifo).c_str(), 0666) != 0) {
    ADD_FAILURE() << "mkfifo " << fifo << ": " << strerror(errno);
    return Outcome();
  }
  const int reader = open(box.Host(fifo).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (reader < 0) {
    ADD_FAILURE() << "open " << fifo << ": " << strerror(errno);
    return Outcome();
  }
  const Outcome run = Dupsum(box, {"src.bin", destination}, 60);
  char buffer[4096];
  ssize_t n;
  while ((n = read(reader, buffer, sizeof buffer)) > 0) {
    received->append(buffer, static_cast<size_t>(n));
  }
  close(reader);
  return run;
}

// Each run must take everything the writer sent, or fail: a run that loses
// the writer's only reader (the writer then dies of SIGPIPE, or what it wrote
// is dropped) must never end in a successful short copy.
TEST(Fifo, ASourceFedByAWriterIsCopiedWholeOrNotAtAll) {
  if (UnderWine()) {
    GTEST_SKIP() << "wine's server opens a FIFO with O_RDONLY | O_NONBLOCK for any access, a "
                    "query-only one too, so the identity check takes the writer's reader there";
  }
  Sandbox box;
  const std::string data = RandomBytes(4 << 20, 43);
  WriteAll(box.Host("data.bin"), data);
  const std::string md5 = Md5sum(box.Host("data.bin"));
  ASSERT_EQ(0, mkfifo(box.Host("fifo").c_str(), 0666)) << strerror(errno);
  int copied = 0;
  for (int i = 0; i < 30; ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    remove(box.Host("copy.bin").c_str());
    remove(box.Host("copy.bin.md5").c_str());
    const pid_t writer = StartFifoWriter(data, box.Host("fifo"));
    ASSERT_GT(writer, 0) << strerror(errno);
    const Outcome run = Dupsum(box, {"fifo", "copy.bin"}, 60);
    // A run that failed may have left the writer waiting for a reader.
    if (run.exitCode != 0) kill(writer, SIGKILL);
    int status = 0;
    waitpid(writer, &status, 0);
    if (run.exitCode != 0) {
      EXPECT_EQ(1, run.exitCode) << Readable(run.out);
      if (HasFailure()) break;
      continue;
    }
    ++copied;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;
    EXPECT_EQ("", Difference(data, ReadAll(box.Host("copy.bin"))));
    ExpectReport(run, "fifo", "copy.bin", "4,194,304", md5, static_cast<long long>(data.size()));
    ExpectDigestFile(box.Host("copy.bin.md5"), md5, "copy.bin", run);
    if (HasFailure()) break;
  }
  EXPECT_GT(copied, 0) << "no run copied the FIFO at all";
}

// The header and then the line of a refused destination: ERROR_NOT_SUPPORTED
// with the host's text (natively the errno EOPNOTSUPP's).
void ExpectNotSupported(const Outcome& run, const std::string& source,
                        const std::string& destination) {
  ExpectSystemError(run, source, destination, 0x32, EOPNOTSUPP);
}

// A FIFO cannot be read back, so the copy cannot be proved there: with a
// reader waiting on it in place of the digest file, the run is refused
// before anything is written, and that reader gets nothing.
TEST(Fifo, InPlaceOfTheDigestFileTheRunIsRefused) {
  Sandbox box;
  const std::string data = RandomBytes(10000, 47);
  std::string text;
  const Outcome run = CopyBesideAFifo(box, data, "dst.bin", "dst.bin.md5", &text);
  ExpectNotSupported(run, "src.bin", "dst.bin");
  EXPECT_EQ("", text);
  EXPECT_EQ((std::set<std::string>{"src.bin", "dst.bin.md5"}), Listing(box.Dir()));
  EXPECT_EQ("", Difference(data, ReadAll(box.Host("src.bin"))));
}

// A FIFO as the destination, with a reader that waits on it: refused before
// anything is written to it, so the reader gets nothing and no digest file
// is made.
TEST(Fifo, AsTheDestinationTheRunIsRefused) {
  Sandbox box;
  const std::string data = RandomBytes(10000, 53);
  std::string received;
  const Outcome run = CopyBesideAFifo(box, data, "dst.fifo", "dst.fifo", &received);
  ExpectNotSupported(run, "src.bin", "dst.fifo");
  EXPECT_EQ("", received);
  EXPECT_EQ((std::set<std::string>{"src.bin", "dst.fifo"}), Listing(box.Dir()));
  EXPECT_EQ("", Difference(data, ReadAll(box.Host("src.bin"))));
}

// A loop device over an image in the sandbox, detached at the end; Name()
// is empty when none could be set up (not root, or no loop devices).
class LoopDevice {
 public:
  explicit LoopDevice(const std::string& image) {
    if (geteuid() != 0) {
      why_ = "a loop device needs root";
      return;
    }
    const Outcome run = Spawn({"losetup", "-f", "--show", image}, "/");
    if (run.exitCode != 0 || run.out.empty()) {
      why_ = "losetup: " + run.err;
      return;
    }
    name_ = run.out.substr(0, run.out.find('\n'));
  }
  ~LoopDevice() {
    if (!name_.empty()) Spawn({"losetup", "-d", name_}, "/");
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  const std::string& Name() const { return name_; }
  const std::string& WhyNone() const { return why_; }

 private:
  std::string name_;
  std::string why_;
};

// The command writes regular files on a medium only: a destination, or a
// digest file already there, that is a FIFO (with or without a reader), a
// character device or a block device is refused at once, before anything is
// written or created, as a failed system call.
TEST(NoRegularFile, IsRefusedBeforeAnythingIsWritten) {
  enum Kind { kFifo, kFifoWithReader, kDevice, kLoop };
  struct Case {
    const char* what;
    Kind kind;
    std::string special;  // the name that is no regular file: in the sandbox, or absolute
    bool digestFile;      // it is the digest file of dst.bin, not the destination
  };
  const std::vector<Case> cases = {
      {"FIFO without a reader", kFifo, "dst.fifo", false},
      {"FIFO with a reader", kFifoWithReader, "dst.fifo", false},
      {"FIFO without a reader as the digest file", kFifo, "dst.bin.md5", true},
      {"FIFO with a reader as the digest file", kFifoWithReader, "dst.bin.md5", true},
      {"/dev/null", kDevice, "/dev/null", false},
      {"/dev/full", kDevice, "/dev/full", false},
      // Standard output is the pipe of the test.
      {"/dev/stdout on a pipe", kDevice, "/dev/stdout", false},
      {"a loop device", kLoop, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    const std::string data = RandomBytes(10000, 61);
    WriteAll(box.Host("src.bin"), data);
    std::string special = c.special;
    int reader = -1;
    if (c.kind == kFifo || c.kind == kFifoWithReader) {
      ASSERT_EQ(0, mkfifo(box.Host(special).c_str(), 0666)) << strerror(errno);
    }
    if (c.kind == kFifoWithReader) {
      reader = open(box.Host(special).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(reader, 0) << strerror(errno);
    }
    std::unique_ptr<LoopDevice> loop;
    if (c.kind == kLoop) {
      WriteAll(box.Host("image"), std::string(1 << 20, '\0'));
      loop.reset(new LoopDevice(box.Host("image")));
      if (loop->Name().empty()) {
        printf("skipped: %s: %s\n", c.what, loop->WhyNone().c_str());
        continue;
      }
      special = loop->Name();
    }
    std::string destination = c.digestFile ? "dst.bin" : special;
    if (UnderWine() && destination[0] == '/') destination = WindowsName(destination);
    const std::map<std::string, std::string> before = Snapshot(box.Dir());
    const std::string digest = box.Host(destination) + ".md5";
    const bool digestThere = Exists(digest);

    const Outcome run = Dupsum(box, {"src.bin", destination}, 20);
    ExpectNotSupported(run, "src.bin", destination);
    EXPECT_EQ(before, Snapshot(box.Dir()));
    EXPECT_EQ(digestThere, Exists(digest)) << digest;
    if (reader >= 0) {
      char byte;
      EXPECT_EQ(0, read(reader, &byte, 1)) << "the reader got bytes";
      close(reader);
    }
    if (c.kind == kLoop) {
      const Outcome cmp = Spawn({"cmp", box.Host("image"), loop->Name()}, "/");
      EXPECT_EQ(0, cmp.exitCode) << "the device was written to: " << cmp.out;
    }
  }
}

// With standard output closed, the first file the command opens must not
// become descriptor 1, or the report would be written into the verified copy.
// Natively standard output is made unbuffered (stdbuf -o0), so that each
// line is written while the files are open rather than at exit.
TEST(Standard, ClosedInputAndOutputLeaveTheCopyAndItsDigestAlone) {
  Sandbox box;
  const std::string data = RandomBytes(3 * 4096 + 5, 59);
  WriteAll(box.Host("src.bin"), data);
  std::vector<std::string> args = {options.dupsum, "src.bin", "dst.bin"};
  Standard standard = Standard::kInputAndOutputClosed;
  if (UnderWine()) {
    args.insert(args.begin(), options.wine);
    // Standard input stays open: with 0 and 1 both closed, wine's loader puts
    // its own server socket on descriptor 1, takes that for the program's
    // standard output, and its server ends the process at the first line
    // printed, before the program can do anything about it.
    standard = Standard::kOutputClosed;
  } else {
    args.insert(args.begin(), {"stdbuf", "-o0"});
  }
  const Outcome run = Spawn(args, box.Dir(), {}, 300, standard);
  EXPECT_EQ(0, run.exitCode);
  EXPECT_EQ("", run.err);
  EXPECT_EQ("", Difference(data, ReadAll(box.Host("dst.bin"))));
  ExpectDigestFile(box.Host("dst.bin.md5"), Md5sum(box.Host("src.bin")), "dst.bin", run);
  ExpectMd5sumCheck(box, "dst.bin");
}

// ---- Failures of the system ------------------------------------------------

struct SystemErrorCase {
  const char* name;
  std::string source;
  std::string destination;
  const char* folder;  // a folder made in the sandbox first, or null
  unsigned code;
  int errnoValue;  // behind the code on Linux
  bool copied;     // the copy itself completed (the digest file failed)
};

void PrintTo(const SystemErrorCase& c, std::ostream* os) { *os << c.name; }

class SystemError : public testing::TestWithParam<SystemErrorCase> {};

TEST_P(SystemError, HeaderThenTheSystemsErrorLine) {
  const SystemErrorCase& c = GetParam();
  Sandbox box;
  const std::string data = RandomBytes(10000, 13);
  WriteAll(box.Host("src.bin"), data);
  if (c.folder != nullptr) {
    ASSERT_EQ(0, mkdir(box.Host(c.folder).c_str(), 0777));
  }
  const bool destinationExisted = Exists(box.Host(c.destination));
  const std::string digest = box.Host(c.destination) + ".md5";

  const Outcome run = Dupsum(box, {c.source, c.destination});
  ExpectSystemError(run, c.source, c.destination, c.code, c.errnoValue);
  EXPECT_EQ("", Difference(data, ReadAll(box.Host("src.bin"))));
  if (c.copied) {
    EXPECT_EQ("", Difference(data, ReadAll(box.Host(c.destination))));
    EXPECT_TRUE(IsFolder(digest));
    EXPECT_TRUE(Listing(digest).empty());
  } else {
    EXPECT_EQ(destinationExisted, Exists(box.Host(c.destination)));
    EXPECT_FALSE(Exists(digest)) << digest;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SystemError,
    testing::Values(
        SystemErrorCase{"MissingSource", "missing.bin", "dst.bin", nullptr, 2, ENOENT, false},
        SystemErrorCase{"DestinationInAMissingFolder", "src.bin", "nowhere/dst.bin", nullptr, 3,
                        ENOENT, false},
        SystemErrorCase{"SourceIsAFolder", "folder", "dst.bin", "folder", 5, EISDIR, false},
        SystemErrorCase{"FolderInPlaceOfTheDigestFile", "src.bin", "dst.bin", "dst.bin.md5", 5,
                        EISDIR, true}),
    [](const testing::TestParamInfo<SystemErrorCase>& info) {
      return std::string(info.param.name);
    });

// A small medium of its own: a tmpfs of a given size mounted on a folder of
// the sandbox, unmounted at the end. Folder() is empty when none could be
// mounted (not root, or no right to mount here).
class SmallMedium {
 public:
  SmallMedium(const Sandbox& box, const char* size) : folder_(box.Host("medium")) {
    if (geteuid() != 0) {
      why_ = "mounting a tmpfs needs root";
      folder_.clear();
      return;
    }
    if (mkdir(folder_.c_str(), 0777) != 0 ||
        mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
              (std::string("size=") + size).c_str()) != 0) {
      why_ = std::string("mount -t tmpfs: ") + strerror(errno);
      folder_.clear();
    }
  }
  ~SmallMedium() {
    if (!folder_.empty()) umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallMedium(const SmallMedium&) = delete;
  SmallMedium& operator=(const SmallMedium&) = delete;

  const std::string& Folder() const { return folder_; }
  const std::string& WhyNone() const { return why_; }

 private:
  std::string folder_;
  std::string why_;
};

// A medium that fills up during the copy: the header and the host's line for
// a full disk; the copy stays as far as it got, and no digest file is made.
TEST(SmallMediumFull, HeaderThenTheDiskFullLine) {
  Sandbox box;
  const SmallMedium medium(box, "64k");
  if (medium.Folder().empty()) GTEST_SKIP() << medium.WhyNone();
  const std::string data = RandomBytes(256 * 1024, 67);
  WriteAll(box.Host("src.bin"), data);
  const std::string destination = UnderWine() ? "medium\\dst.bin" : "medium/dst.bin";
  const Outcome run = Dupsum(box, {"src.bin", destination});
  ExpectSystemError(run, "src.bin", destination, 0x70, ENOSPC);
  EXPECT_EQ("", Difference(data, ReadAll(box.Host("src.bin"))));
  const std::string copy = ReadAll(box.Host("medium/dst.bin"));
  EXPECT_LT(copy.size(), data.size());
  EXPECT_EQ(data.substr(0, copy.size()), copy) << Difference(data.substr(0, copy.size()), copy);
  EXPECT_EQ(std::set<std::string>{"dst.bin"}, Listing(medium.Folder()));
}

// ---- Standard output as one of the files -----------------------------------

// Runs the command with standard output redirected by a shell: natively sh,
// under wine cmd inside wine (a Unix redirection gives a handle whose file
// wine cannot name).
Outcome DupsumRedirected(const Sandbox& box, const std::vector<std::string>& names,
                         const std::string& redirection) {
  if (UnderWine()) {
    std::string line = WindowsName(options.dupsum);
    for (const std::string& name : names) line += " " + name;
    return Spawn({options.wine, "cmd", "/c", line + " " + redirection}, box.Dir(), {}, 60);
  }
  std::vector<std::string> args = {"sh", "-c", "exec \"$0\" \"$@\" " + redirection,
                                   options.dupsum};
  args.insert(args.end(), names.begin(), names.end());
  return Spawn(args, box.Dir(), {}, 60);
}

// Standard output that is the copy, the digest file or the source would
// take the report into that file: refused before anything is printed to it
// or opened for writing, with the same-name line on standard error, and
// every file left as the shell left it.
TEST(StandardOutput, ThatIsOneOfTheFilesIsRefused) {
  struct Case {
    const char* what;
    const char* redirection;
    bool destinationThere;  // dst.bin and dst.bin.md5 exist before the run
  };
  const std::vector<Case> cases = {
      {"> the copy", "> dst.bin", false},
      {"> the existing copy", "> dst.bin", true},
      {">> the existing copy", ">> dst.bin", true},
      {"> the digest file", "> dst.bin.md5", false},
      {">> the existing digest file", ">> dst.bin.md5", true},
      {">> the source", ">> src.bin", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    WriteAll(box.Host("src.bin"), RandomBytes(9000, 71));
    if (c.destinationThere) {
      WriteAll(box.Host("dst.bin"), "the older copy\n");
      WriteAll(box.Host("dst.bin.md5"), "the older digest\n");
    }
    // What the shell leaves: '>' empties or makes the file, '>>' keeps it.
    std::map<std::string, std::string> expected = Snapshot(box.Dir());
    const std::string target = std::string(c.redirection).substr(c.redirection[1] == '>' ? 3 : 2);
    if (c.redirection[1] != '>') expected[target] = "";

    const Outcome run = DupsumRedirected(box, {"src.bin", "dst.bin"}, c.redirection);
    EXPECT_EQ(1, run.exitCode);
    EXPECT_TRUE(SameText(Console(kSameName), run.err));
    EXPECT_EQ("", run.out);
    EXPECT_EQ(expected, Snapshot(box.Dir()));
  }
}

// Standard output on another file is no clash: the report goes there.
TEST(StandardOutput, OnAnotherFileTakesTheReport) {
  Sandbox box;
  WriteAll(box.Host("src.bin"), RandomBytes(9000, 73));
  const Outcome run = DupsumRedirected(box, {"src.bin", "dst.bin"}, "> report.txt");
  EXPECT_EQ(0, run.exitCode) << Readable(run.err);
  const std::string md5 = Md5sum(box.Host("src.bin"));
  Outcome asRun = run;
  asRun.out = ReadAll(box.Host("report.txt"));
  ExpectReport(asRun, "src.bin", "dst.bin", "9,000", md5, 9000);
  EXPECT_TRUE(SameContent(box.Host("src.bin"), box.Host("dst.bin")));
}

// ---- Names that change while the command runs ------------------------------

// A process of its own that keeps turning a symbolic link at name between
// two targets (each turn an atomic rename of a fresh link) until killed.
pid_t StartLinkSwapper(const Sandbox& box, const std::string& name, const std::string& first,
                       const std::string& second) {
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string link = box.Host(name), fresh = box.Host(name + ".swap");
    for (unsigned i = 0;; ++i) {
      unlink(fresh.c_str());
      if (symlink((i % 2 == 0 ? first : second).c_str(), fresh.c_str()) != 0) _exit(1);
      if (rename(fresh.c_str(), link.c_str()) != 0) _exit(2);
    }
  }
  return pid;
}

// Whatever the moment at which a name turns from another file to the source,
// the source keeps its bytes: every identity is settled on open handles, and
// a file is emptied only after its handle has shown which file it is. The
// race runs a few seconds, on the destination's name and on the digest
// file's.
TEST(RenameRace, TheSourceKeepsItsBytes) {
  const struct {
    const char* what;
    const char* name;  // the link that turns
    const char* other;
  } races[] = {
      {"the destination", "dst.bin", "other.bin"},
      {"the digest file", "dst.bin.md5", "other.bin"},
  };
  for (const auto& race : races) {
    SCOPED_TRACE(race.what);
    Sandbox box;
    const std::string data = RandomBytes(3 * 4096 + 7, 79);
    WriteAll(box.Host("src.bin"), data);
    WriteAll(box.Host("other.bin"), "another file\n");
    const std::string md5 = Md5sum(box.Host("src.bin"));
    const pid_t swapper = StartLinkSwapper(box, race.name, "src.bin", race.other);
    ASSERT_GT(swapper, 0) << strerror(errno);
    int runs = 0, copied = 0;
    const time_t until = time(nullptr) + 4;
    while (runs < 300 && time(nullptr) < until) {
      ++runs;
      const Outcome run = Dupsum(box, {"src.bin", "dst.bin"}, 30);
      const std::string now = ReadAll(box.Host("src.bin"));
      if (now != data) {
        ADD_FAILURE() << "run " << runs << " (exit " << run.exitCode << ") changed the source: "
                      << Difference(data, now) << Readable(run.out);
        break;
      }
      EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << run.exitCode;
      if (run.exitCode == 0) {
        ++copied;
        EXPECT_NE(std::string::npos, run.out.find(md5)) << Readable(run.out);
      }
    }
    kill(swapper, SIGKILL);
    waitpid(swapper, nullptr, 0);
    printf("%s: %d runs, %d copied\n", race.what, runs, copied);
  }
}

// ---- Folders ---------------------------------------------------------------

// A folder that may be written but not read (mode 0333): its new file cannot
// be followed by a sync of the folder, which is no failure; the copy and its
// digest file are made and flushed. Run as an unprivileged user, since root
// may open any folder.
TEST(Folders, AWriteOnlyFolderTakesAGoodCopy) {
  if (UnderWine()) GTEST_SKIP() << "natively only: the run changes its user with runuser";
  if (geteuid() != 0) GTEST_SKIP() << "running the command as another user needs root";
  Sandbox box;
  ASSERT_EQ(0, chmod(box.Dir().c_str(), 0755));
  // A copy of the command that the other user can reach.
  WriteAll(box.Host("dupsum"), ReadAll(options.dupsum));
  ASSERT_EQ(0, chmod(box.Host("dupsum").c_str(), 0755));
  const std::string data = RandomBytes(3 * 4096 + 11, 83);
  WriteAll(box.Host("src.bin"), data);
  ASSERT_EQ(0, chmod(box.Host("src.bin").c_str(), 0644));
  ASSERT_EQ(0, mkdir(box.Host("out").c_str(), 0777));
  ASSERT_EQ(0, chmod(box.Host("out").c_str(), 0333));
  const Outcome run = Spawn({"runuser", "-u", "nobody", "--", box.Host("dupsum"), "src.bin",
                             "out/dst.bin"},
                            box.Dir());
  if (run.exitCode == 127 || run.err.find("runuser") != std::string::npos) {
    GTEST_SKIP() << "runuser: " << run.err;
  }
  ExpectCopied(box, run, "src.bin", "out/dst.bin", "12,299");
}

// ---- Above 4 GiB -----------------------------------------------------------

TEST(LargeFile, CopiesAFileAbove4GiBExactly) {
  if (!options.slow) GTEST_SKIP() << "the copy of a file above 4 GiB runs with --slow only";
  Sandbox box;
  const long long size = (1LL << 32) + (1LL << 20) + 1234;
  const long long needed = size + (64LL << 20);
  struct statvfs fs;
  ASSERT_EQ(0, statvfs(box.Dir().c_str(), &fs));
  const long long available =
      static_cast<long long>(fs.f_bavail) * static_cast<long long>(fs.f_frsize);
  if (available < needed) {
    GTEST_SKIP() << "the copy needs " << needed << " bytes free in " << box.Dir() << ", there are "
                 << available;
  }

  // A sparse source with data at its start, across 2^32 and at its end.
  const std::string source = box.Host("big.bin");
  const int fd = open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  ASSERT_GE(fd, 0) << strerror(errno);
  ASSERT_EQ(0, ftruncate(fd, size));
  const struct {
    long long at;
    size_t length;
  } pieces[] = {{0, 1 << 20}, {(1LL << 32) - 20000, 40000}, {size - 5000, 5000}};
  for (const auto& piece : pieces) {
    const std::string bytes = RandomBytes(piece.length, static_cast<unsigned>(piece.at));
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), pwrite(fd, bytes.data(), bytes.size(), piece.at));
  }
  ASSERT_EQ(0, close(fd));

  const Outcome run = Dupsum(box, {"big.bin", "copy.bin"}, 3600);
  ExpectCopied(box, run, "big.bin", "copy.bin", "4,296,017,106");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest = {argv[0]};
  bool bad = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string* value = arg == "--dupsum" ? &options.dupsum
                         : arg == "--wine" ? &options.wine
                                           : nullptr;
    if (value != nullptr) {
      if (i + 1 == argc) {
        bad = true;
      } else {
        *value = argv[++i];
      }
    } else if (arg == "--slow") {
      options.slow = true;
    } else {
      rest.push_back(argv[i]);
    }
  }
  int restCount = static_cast<int>(rest.size());
  rest.push_back(nullptr);
  testing::InitGoogleTest(&restCount, rest.data());
  if (bad || options.dupsum.empty()) {
    fprintf(stderr, "usage: %s --dupsum PATH [--wine PATH] [--slow] [gtest flags]\n",
            argv[0]);
    return 2;
  }
  // The command runs in other folders: make every path absolute.
  for (std::string* path : {&options.dupsum, &options.wine}) {
    if (path->empty()) continue;
    char* resolved = realpath(path->c_str(), nullptr);
    if (resolved == nullptr) {
      fprintf(stderr, "%s: %s\n", path->c_str(), strerror(errno));
      return 2;
    }
    *path = resolved;
    free(resolved);
  }
  return RUN_ALL_TESTS();
}
