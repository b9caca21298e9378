// The tests' small file helpers: a file's bytes, a file made with given
// bytes, reproducible random bytes, a text without the CRs that the
// Windows C runtime's text mode adds, and a working folder for a while.
// Header-only, for the native and the Windows builds alike.
#ifndef DUPSUM_TESTS_TEST_FILES_H
#define DUPSUM_TESTS_TEST_FILES_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

// Every byte of a file; empty when it cannot be read.
inline std::string Contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes or empties a file and writes bytes into it; a failure fails the test.
inline void Make(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  EXPECT_FALSE(out.fail()) << "cannot write " << path.string();
}

// n bytes of a generator seeded with seed: the same on every run and build.
inline std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 generator(seed);
  std::string data(n, '\0');
  for (char& c : data) c = static_cast<char>(generator() & 0xFF);
  return data;
}

inline std::string WithoutCR(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
  return s;
}

// The working directory for the life of the object, as a command's own when
// it is given names without a folder.
class WorkingIn {
 public:
  explicit WorkingIn(const std::filesystem::path& folder)
      : before(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~WorkingIn() { std::filesystem::current_path(before); }
  WorkingIn(const WorkingIn&) = delete;
  WorkingIn& operator=(const WorkingIn&) = delete;

 private:
  const std::filesystem::path before;
};

#endif  // DUPSUM_TESTS_TEST_FILES_H
