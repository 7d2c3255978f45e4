#pragma once
#include <functional>
#include <string>

// Where a load's files go, one offer at a time in the load's order: the
// matrix itself, which opens each file as it is offered, or a load that runs
// beside the show (BackgroundLoads), which checks them off the window's
// thread and puts each on its key in the same order.
class ClipOffers {
 public:
  virtual ~ClipOffers() = default;
  // The file for the first empty key of row 0..2 of the bank; a full row
  // passes it over without opening it.
  virtual void toRow(const std::string& path, int row, int bank) = 0;
  // The same over the 30 keys of rows 0..2 of the bank (-1: the bank on
  // screen) in key-index order.
  virtual void toDropKeys(const std::string& path, int bank) = 0;
  // The file for the key [bank][scan], replacing the slot it holds; a refused
  // file leaves the key empty.
  virtual void toKey(int bank, int scan, const std::string& path) = 0;
  // A load's reading of the file system (a folder's listing, a key-map file)
  // in its place among the offers: read touches nothing but files and gives
  // what is then done with what it read, which may offer files. Here both at
  // once.
  virtual void afterReading(std::function<std::function<void()>()> read) { read()(); }
};
