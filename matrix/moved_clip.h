#pragma once
#include <string>

// Where a key-map record's clip is now. A path that exists is used as it
// stands. Otherwise the longest tail of the recorded path that names a file
// under the key-map file's own folder is taken ("bank3/clip1.avi" before
// "clip1.avi"), and only then the bare file name in the subfolders one level
// down, where it must be found in exactly one: a set carried to another
// machine with its clips opens as it was, each bank with its own clips even
// when bank folders repeat file names. When it is found nowhere, or in more
// than one subfolder, the recorded path is returned unchanged and the file
// check refuses it as it refuses any missing file.
std::string locateClip(const std::string& recorded, const std::string& keyMapFolder);
