// The key-map reader: any file dropped as a .kmp, read into all twelve banks.
#include <cstring>
#include <optional>

#include "fuzz_input.h"
#include "matrix/clip_loader.h"
#include "matrix/clip_matrix.h"
#include "matrix/key_layout.h"
#include "matrix/loader_host.h"
#include "matrix/matrix_host.h"

namespace {

struct QuietLoaderHost : LoaderHost {
  std::optional<std::string> browseForFolder() override { return std::nullopt; }
  bool loopSwitch(int) const override { return false; }
  void setRowLabel(int, int, const std::string&) override {}
  void restoreRow(int) override {}
  void requestFullRepaint() override {}
  void showWaitCursor() override {}
  void showArrowCursor() override {}
};

struct NoHighlights : MatrixHost {
  void highlightKey(unsigned, bool) override {}
};

// Accepts every path without opening it: the paths come from the input, and
// what is under test is the reading of the map, not the clips it names.
class AcceptingMatrix : public ClipMatrix {
 public:
  using ClipMatrix::ClipMatrix;

 protected:
  bool loadClip(ClipSlot& slot, const std::string& path) override {
    // The bytes before the record's first zero byte, which may be none.
    FUZZ_CHECK(path.size() < ClipLoader::kMaxKeyMapPath);
    FUZZ_CHECK(std::memchr(path.data(), 0, path.size()) == nullptr);
    slot.classify(path);
    slot.path = path;
    slot.loaded = true;
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = writeFuzzInput(data, size, ".kmp");
  NoHighlights highlights;
  QuietLoaderHost host;
  AcceptingMatrix matrix(&highlights, nullptr, &host);
  matrix.registerFixedKeys();
  matrix.currentBank = 5;
  ClipLoader loader(matrix, host);
  FUZZ_CHECK(loader.dropFiles({path}));
  FUZZ_CHECK(matrix.currentBank == 0);
  // A map fills performance keys only: the fixed keys stay what they were.
  for (int bank = 0; bank < kBanks; ++bank) {
    int fixed = 0;
    for (int scan = 0; scan < kScanCodes; ++scan) {
      const ClipSlot* s = matrix.slotAt(bank, scan);
      if (s && (s->isModifier || s->isControl)) ++fixed;
      if (s && s->loaded) FUZZ_CHECK(keyIndexOfScan(scan) >= 0);
    }
    FUZZ_CHECK(fixed == 25);
  }
  return 0;
}
