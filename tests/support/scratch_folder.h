#pragma once
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace testsupport {

// A fresh folder for one test, removed with all it holds when the test ends.
// Its path is the one the program sees: links resolved, as the program reads
// its current directory with them resolved.
class ScratchFolder {
 public:
  ScratchFolder(const std::string& kind, const std::string& name) {
    dir = std::filesystem::temp_directory_path() /
          ("velmora-" + kind + "-" + std::to_string(::getpid()) + (name.empty() ? "" : "-" + name));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    dir = std::filesystem::canonical(dir);
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::string at(const std::string& name) const { return (dir / name).string(); }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(at(name), std::ios::binary) << text;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(at(name), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool has(const std::string& name) const { return std::filesystem::exists(at(name)); }

  std::filesystem::path dir;
};

}  // namespace testsupport
