#pragma once

// A folder of the test's own under the system's temporary folder, with a name no other test or test run
// can hold at the same time, removed with everything in it when the owner goes.

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace vocadra::testing {

class TempFolder {
 public:
  explicit TempFolder(std::string_view prefix = "vocadra-test") {
    std::random_device random;
    for (int attempt = 0; attempt < 32; ++attempt) {
      const auto candidate =
          std::filesystem::temp_directory_path() /
          (std::string(prefix) + "-" + std::to_string(random()) + std::to_string(random()));
      std::error_code ec;
      // create_directory reports false for a name that is taken, so two runs never share a folder.
      if (std::filesystem::create_directory(candidate, ec)) {
        path_ = candidate;
        return;
      }
    }
    throw std::runtime_error("no temporary folder could be made for " + std::string(prefix));
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& child) const { return path_ / child; }

 private:
  std::filesystem::path path_;
};

}  // namespace vocadra::testing
