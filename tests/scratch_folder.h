// A fresh folder of a test's own under the system's temporary folder,
// removed with its contents when the object goes. Its name is made as
// mkdtemp makes it, so two runs that share the temporary folder never meet.
// InScratchFolder is the fixture of a test whose files lie in one.
#ifndef DUPSUM_TESTS_SCRATCH_FOLDER_H
#define DUPSUM_TESTS_SCRATCH_FOLDER_H

#include <gtest/gtest.h>
#include <stdlib.h>
#ifdef _WIN32
#include <direct.h>
#endif

#include <filesystem>
#include <string>
#include <system_error>

class ScratchFolder {
 public:
  // prefix: the folder's name before its unique part. Dir() is empty when
  // no folder could be made.
  explicit ScratchFolder(const std::string& prefix) {
    std::error_code ec;
    const std::string pattern = (std::filesystem::temp_directory_path(ec) / (prefix + ".XXXXXX")).string();
    std::string name = pattern;
#ifdef _WIN32
    // mingw-w64 has no mkdtemp. _mktemp_s picks a name that nothing holds
    // yet; _mkdir fails when another process took it in between, and the
    // next try picks another.
    bool made = false;
    for (int tries = 0; tries < 26 && !made; ++tries) {
      name = pattern;
      made = _mktemp_s(&name[0], name.size() + 1) == 0 && _mkdir(name.c_str()) == 0;
    }
    if (!made) return;
#else
    if (mkdtemp(&name[0]) == nullptr) return;
#endif
    const std::filesystem::path real = std::filesystem::canonical(name, ec);
    folder = ec ? std::filesystem::path(name) : real;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& Dir() const { return folder; }

 private:
  std::filesystem::path folder;
};

// A test in a scratch folder of its own, which it fails without: dir is the
// folder, Path(name) a file's name in it. Base is testing::Test, or
// testing::TestWithParam<Case> for a table of cases.
template <class Base = testing::Test>
class InScratchFolder : public Base {
 protected:
  void SetUp() override { ASSERT_FALSE(dir.empty()) << "no scratch folder"; }
  std::string Path(const std::string& name) const { return (dir / name).string(); }

  ScratchFolder scratch{"dupsum-test"};
  const std::filesystem::path& dir = scratch.Dir();
};

#endif  // DUPSUM_TESTS_SCRATCH_FOLDER_H
