#pragma once
// The host's browse of a staged image (fshost browse): attaches to the image
// as a browse job of the engine would, through the farm file system, and
// lists it as the engine does: change of directory, then find first and find
// next until there are no more objects, depth first.
//
// One line per object, tab-separated:
//   d <TAB> path <TAB> entry kind               a directory (its path as the
//                                               engine gets it, '/' between
//                                               components)
//   f <TAB> path/name <TAB> size <TAB> catalog  a file, with the catalog entry
//                                               handed beside it (may be empty)
// The DLE's version character is '0' when the image's catalog memento marks
// a SharePoint 2003 database, else that of the newer schemas.
#include <cstdint>
#include <cstdio>
#include <string>

namespace host {

// Lists the image in `dir` from `path` ("/" for the root; components joined
// by '/'). Lines go to `out`. 0, or the status of the attach or of the first
// listing that failed (`error` says which).
int32_t BrowseImage(const std::string& dir, const std::string& path, FILE* out, std::string* error);

}  // namespace host
