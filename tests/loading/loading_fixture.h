#pragma once
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clips/slot_host.h"
#include "matrix/clip_loader.h"
#include "matrix/clip_matrix.h"
#include "matrix/loader_host.h"
#include "matrix/matrix_host.h"

// A folder of its own under the system's temporary folder, removed with
// everything in it at the end.
struct TempDir {
  std::string path;
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/velmora-loading-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    path = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string at(const std::string& name) const { return path + "/" + name; }
  // A file the watching matrix accepts as a clip.
  std::string clip(const std::string& name) const { return write(name, "clip"); }
  // A file it refuses, as a decoder refuses a text.
  std::string text(const std::string& name) const { return write(name, "not a movie"); }
  std::string write(const std::string& name, const std::string& content) const {
    std::ofstream(at(name), std::ios::binary) << content;
    return at(name);
  }
  std::string writeBytes(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::ofstream out(at(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return at(name);
  }
  std::string folder(const std::string& name) const {
    std::filesystem::create_directories(at(name));
    return at(name);
  }
};

// The application's side of loading, recorded. The event log gets 'W' and 'A'
// for the cursors and 'T' for each thumbnail tick, so their order shows.
struct FakeLoaderHost : LoaderHost {
  std::optional<std::string> chosen;
  std::array<bool, 3> loops{};
  // Bank 0's labels, and every bank's.
  std::array<std::string, 3> labels{};
  std::array<std::array<std::string, 3>, kBanks> bankLabels{};
  std::vector<int> restoredRows;
  int repaints = 0;
  std::string events;

  std::optional<std::string> browseForFolder() override { return chosen; }
  bool loopSwitch(int row) const override { return loops[static_cast<size_t>(row)]; }
  void setRowLabel(int bank, int row, const std::string& label) override {
    bankLabels[static_cast<size_t>(bank)][static_cast<size_t>(row)] = label;
    if (bank == 0) labels[static_cast<size_t>(row)] = label;
  }
  void restoreRow(int row) override { restoredRows.push_back(row); }
  void requestFullRepaint() override { ++repaints; }
  void showWaitCursor() override { events += 'W'; }
  void showArrowCursor() override { events += 'A'; }
};

// The slot's side: a scratch frame and thumbnail surfaces, warnings recorded,
// and a tick per thumbnail that runs whatever the test gives it (usually the
// keyboard poll, as the frame tick does).
struct FakeSlotHost : SlotHost {
  PixelFrame scratch{kDesignCanvas.width, kDesignCanvas.height, PixelLayout::Rgb565};
  std::vector<std::string> warnings;
  std::string* events = nullptr;
  std::function<void()> tick;

  void showWarning(const std::string&, const std::string& text) override { warnings.push_back(text); }
  PixelFrame* scratchFrame() override { return &scratch; }
  bool createThumbnailSurface(std::unique_ptr<Surface>& out) override {
    out = std::make_unique<Surface>(20, 15, PixelLayout::Rgb565);
    return true;
  }
  bool loadBitmap(Surface&, const std::string&, int, int) override { return true; }
  void thumbnailReady() override {
    if (events) *events += 'T';
    if (tick) tick();
  }
};

struct NullHighlights : MatrixHost {
  std::vector<std::pair<unsigned, bool>> calls;
  void highlightKey(unsigned keyIndex, bool on) override { calls.emplace_back(keyIndex, on); }
};

// A matrix whose file check reads the file instead of decoding it: a file that
// starts with "clip" is accepted. Every file it was asked to open is recorded,
// so a test sees what was offered and opened, and in which order.
class WatchingMatrix : public ClipMatrix {
 public:
  using ClipMatrix::ClipMatrix;
  std::vector<std::string> opened;
  std::function<void(const std::string&)> onOpen;

 protected:
  bool loadClip(ClipSlot& slot, const std::string& path) override {
    opened.push_back(path);
    if (onOpen) onOpen(path);
    std::ifstream in(path, std::ios::binary);
    std::string head(4, '\0');
    if (!in.read(head.data(), 4) || head != "clip") return false;
    slot.classify(path);
    slot.path = path;
    slot.loaded = true;
    return true;
  }
};

// The matrix with its fixed keys, its loader and the recording hosts.
struct LoadingFixture {
  NullHighlights highlights;
  FakeLoaderHost host;
  FakeSlotHost slotHost;
  WatchingMatrix matrix{&highlights, &slotHost, &host};
  ClipLoader loader{matrix, host};
  TempDir dir;

  LoadingFixture() {
    matrix.registerFixedKeys();
    slotHost.events = &host.events;
  }

  // The path on [bank][scan], or "" for an empty key.
  std::string pathAt(int bank, int scan) const {
    const ClipSlot* s = matrix.slotAt(bank, scan);
    return s ? s->path : std::string();
  }
  // The file names (last component) on the ten keys of a row, "" for empty.
  std::vector<std::string> rowNames(int bank, int row) const {
    std::vector<std::string> out;
    for (int c = 0; c < kKeysPerRow; ++c) {
      const std::string p = pathAt(bank, scanOfKeyIndex(static_cast<unsigned>(row * kKeysPerRow + c)));
      out.push_back(p.empty() ? p : p.substr(p.find_last_of('/') + 1));
    }
    return out;
  }
  std::vector<std::string> openedNames() const {
    std::vector<std::string> out;
    for (const std::string& p : matrix.opened) out.push_back(p.substr(p.find_last_of('/') + 1));
    return out;
  }
  // Slots on performance keys in every bank.
  int clipCount() const {
    int n = 0;
    for (int bank = 0; bank < kBanks; ++bank)
      for (unsigned i = 0; i < kPerformanceKeys; ++i)
        if (matrix.slotAt(bank, scanOfKeyIndex(i))) ++n;
    return n;
  }
};
