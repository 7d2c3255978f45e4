#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "matrix/clip_offers.h"

class ClipMatrix;
class LoaderHost;

// One record of a key-map file: its bank, its key and its clip's path as
// locateClip finds it now.
struct KeyMapRecord {
  int bank;
  int scan;
  std::string path;
};
// Reads a key-map file front to back without touching the matrix: isKeyMap
// once the file has shown the key map's magic, then record for each record
// that names a key, as it is read. False when the file cannot be opened.
bool readKeyMap(const std::string& path, const std::function<void()>& isKeyMap,
                const std::function<void(const KeyMapRecord&)>& record);

// A folder's entries that are not folders, by name in byte order; what it
// listed before a failure, or nothing when it cannot be listed.
std::vector<std::string> listFolder(const std::string& folder);

// Fills the matrix from outside: a folder chosen for a row, files dropped on
// the window, a key-map file. It talks to the file system and the folder
// browser; the matrix creates, fills and destroys the slots.
class ClipLoader {
 public:
  static constexpr size_t kMaxDroppedFiles = 480;
  static constexpr uint32_t kMaxKeyMapPath = 256;

  ClipLoader(ClipMatrix& matrix, LoaderHost& host) : matrix_(matrix), host_(host), direct_(matrix) {}

  // Where the files go from now on: the given offers, or none for the matrix
  // itself (each file opened as it is offered).
  void setOffers(ClipOffers* offers) { offers_ = offers; }

  // Lets the user choose a folder and loads it into row 0..2; false when the
  // user cancelled (nothing changes then).
  bool openChannelFolder(int row);
  // The folder browser: true and the chosen folder's path, or false.
  bool browseForFolder(std::string& out);
  // What choosing the folder does to the row of the bank on screen: clears
  // it, labels it with the folder's name and offers it every file of the
  // folder.
  void loadFolder(const std::string& folder, int row);
  // Offers each file of the folder, in byte order of the names, to the row of
  // the bank, to the end of the listing. Directories are skipped, hidden files
  // included.
  bool scanFolder(const std::string& folder, int row, int bank);
  // What loadFolder does, in bank 0..11 instead of the bank on screen.
  void loadFolderInBank(const std::string& folder, int row, int bank);
  // The dropped files in drop order: a first file ending exactly in ".kmp"
  // loads the key map and ends the drop; otherwise each of the first 480 goes
  // to the first empty key of rows 0..2 of the bank (-1: the bank on screen).
  // An empty path stands for a dropped item that is no local file: it counts,
  // and loads nothing. False only when that key-map file could not be opened.
  bool dropFiles(const std::vector<std::string>& paths, int bank = -1);
  // Reads a key-map file into all twelve banks, then selects bank 0. False when
  // the file cannot be opened (nothing changes then, not even the bank). A
  // record's clip that is not where the file says is looked for beside the
  // file (locateClip). A dropped key map adds to the set; an opened one
  // (replace) first empties every key and every row label, once the file has
  // shown the key map's magic. Beside the show the file is read off the
  // window's thread, and true says only that the reading was asked for.
  bool loadKeyMap(const std::string& path, bool replace = false);

 private:
  // Offers straight to the matrix.
  class DirectOffers final : public ClipOffers {
   public:
    explicit DirectOffers(ClipMatrix& matrix) : matrix_(matrix) {}
    void toRow(const std::string& path, int row, int bank) override;
    void toDropKeys(const std::string& path, int bank) override;
    void toKey(int bank, int scan, const std::string& path) override;

   private:
    ClipMatrix& matrix_;
  };
  ClipOffers& offers() { return offers_ ? *offers_ : direct_; }

  ClipMatrix& matrix_;
  LoaderHost& host_;
  DirectOffers direct_;
  ClipOffers* offers_ = nullptr;
};

// The full path of a folder's entry: no separator is doubled, so the root
// folder "/" gives "/name".
std::string pathInFolder(const std::string& folder, const std::string& name);
