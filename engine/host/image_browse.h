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

// Reads one object of the image as the engine reads it (fshost read): the
// image is attached as a browse job that assembles what it opens, the
// object named by `path` (as BrowseImage prints it: a file's path and name,
// or a directory's path) is found by listing its directory, opened and read
// until its data ends. One line per part, tab-separated:
//   object number <TAB> part name <TAB> bytes
// the objects numbered from 1 (the opened object, then each further object
// of the same open); a content stream is named "Content", a Content part
// that carries a leaf name "Content:" and the name. With `contentFile`, the
// first object's content is written to that file. 0, or the failing status
// (`error` says which step).
int32_t ReadImageObject(const std::string& dir, const std::string& path, const std::string& contentFile, FILE* out,
                        std::string* error);

}  // namespace host
