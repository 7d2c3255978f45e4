#pragma once
#include <string>

// Where a key-map record's clip is now. A path that exists is used as it
// stands. Otherwise the same file name is looked for in the key-map file's own
// folder, then in each of its subfolders one level down (in byte order of
// their names), so a set carried to another machine together with its clips
// still finds them. When it is found nowhere, the recorded path is returned
// unchanged and the file check refuses it as before.
std::string locateClip(const std::string& recorded, const std::string& keyMapFolder);
