// A model held in memory, read by path: both storages give back the bytes written in pieces, leave
// nothing in the temporary directory even while open, and are gone once the copy is destroyed.
#include "io/model_file_copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace {

using facefit::tools::ModelFileCopy;

std::string read_whole(const std::string& path) {
  std::string bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return "<cannot open>";
  }
  char chunk[4096];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    bytes.append(chunk, got);
  }
  std::fclose(file);
  return bytes;
}

class ModelFileCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = std::filesystem::path(::testing::TempDir()) /
                 ("facefit-copy-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory_);
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  bool directory_is_empty() const { return std::filesystem::is_empty(directory_); }

  std::filesystem::path directory_;
};

TEST_F(ModelFileCopyTest, EachStorageReadsBackWhatWasWrittenAndLeavesNothing) {
  struct Case {
    const char* name;
    ModelFileCopy::Storage storage;
    bool in_memory;  // on Linux, which has memfd_create
  };
  const Case cases[] = {
      {"in memory", ModelFileCopy::Storage::memory_if_available, true},
      {"temporary file", ModelFileCopy::Storage::temporary_file, false},
  };
  // Bytes that are not text, with a NUL and more than one write's worth.
  std::string bytes(200000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>((i * 7919) % 251);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path;
    {
      ModelFileCopy copy(directory_.string(), c.storage);
      EXPECT_EQ(copy.in_memory(), c.in_memory);
      copy.append(bytes.data(), 1000);
      copy.append(bytes.data(), 0);
      copy.append(bytes.data() + 1000, bytes.size() - 1000);
      path = copy.path();
      EXPECT_EQ(path.rfind("/proc/self/fd/", 0), 0u) << path;
      // Read twice: every reader starts at the beginning, whatever the last one did.
      EXPECT_TRUE(read_whole(path) == bytes);
      EXPECT_TRUE(read_whole(path) == bytes);
      if (!c.in_memory) {
        struct stat status {};
        ASSERT_EQ(::stat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);  // private to the user while it was named
      }
      EXPECT_TRUE(directory_is_empty());
    }
    EXPECT_EQ(read_whole(path), "<cannot open>");
    EXPECT_TRUE(directory_is_empty());
  }
}

TEST_F(ModelFileCopyTest, ATemporaryFileNeedsADirectoryToMakeItIn) {
  EXPECT_THROW(
      ModelFileCopy((directory_ / "missing").string(), ModelFileCopy::Storage::temporary_file),
      std::system_error);
}

}  // namespace
