// The file operations behind atomic saves, on a real Windows file system (Wine's, over a temporary folder).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/atomic_file.h"
#include "platform/files.h"

namespace vocadra::platform {
namespace {

std::filesystem::path scratchFolder(const char* name) {
  auto folder = std::filesystem::temp_directory_path() / name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(WindowsFiles, ANewFileIsCreatedOnceAndWrittenInBinary) {
  const auto file = scratchFolder("vocadra-files") / L"заметка.bin";
  const int handle = createNewFile(file, 0600);
  ASSERT_GE(handle, 0);
  const std::string bytes = "line\r\nnext\n\x1a end";
  EXPECT_EQ(writeToFile(handle, bytes.data(), bytes.size()), static_cast<long>(bytes.size()));
  EXPECT_EQ(flushFileToDisk(handle), 0);
  EXPECT_EQ(closeFile(handle), 0);
  EXPECT_EQ(contents(file), bytes) << "no text-mode translation of line ends or Ctrl+Z";
  EXPECT_LT(createNewFile(file, 0600), 0) << "an existing file is never opened as new";
}

TEST(WindowsFiles, AnAtomicSaveReplacesAnExistingFileWhole) {
  const auto file = scratchFolder("vocadra-atomic") / "store.json";
  std::ofstream(file, std::ios::binary) << "old and longer contents";
  const std::string bytes = "{\"new\":true}";
  EXPECT_FALSE(core::replaceFileAtomically(file, bytes, 0600));
  EXPECT_EQ(contents(file), bytes);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1)
      << "no temporary file left behind";
}

}  // namespace
}  // namespace vocadra::platform
