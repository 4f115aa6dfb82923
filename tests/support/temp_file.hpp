#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

// A file with the given content in the system's temporary directory,
// removed when the object goes away.
class tempFile {
 public:
  explicit tempFile(const std::string& content) {
    std::random_device random;
    const auto dir = std::filesystem::temp_directory_path();
    do {
      Path = (dir / ("orvanta-unit-" + std::to_string(random()) + std::to_string(random()))).string();
    } while (std::filesystem::exists(Path));
    std::ofstream(Path, std::ios::binary) << content;
  }
  ~tempFile() {
    std::error_code ignored;
    std::filesystem::remove(Path, ignored);
  }
  tempFile(const tempFile&) = delete;
  tempFile& operator=(const tempFile&) = delete;
  const std::string& path() const { return Path; }

 private:
  std::string Path;
};
