// Every test program, and every program it starts, keeps its settings in a
// folder of its own, made at start and removed at exit: no test reads or
// writes the user's own settings, and no test sees another's.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

struct PrivateConfig {
  std::string folder;
  PrivateConfig() {
    char pattern[] = "/tmp/velmora-test-config-XXXXXX";
    if (const char* made = ::mkdtemp(pattern)) {
      folder = made;
      ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    } else {
      // Nowhere to keep them: settings go to a folder that cannot be made.
      ::setenv("XDG_CONFIG_HOME", "/nonexistent/velmora-test-config", 1);
    }
  }
  ~PrivateConfig() {
    std::error_code ec;
    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
  }
};

const PrivateConfig privateConfig;

}  // namespace
