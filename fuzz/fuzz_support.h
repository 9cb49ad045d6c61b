#pragma once
// What several fuzz targets share: a folder of their own for the files they
// write.
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace fuzzsupport {

// A fresh folder under /tmp for one target's files; aborts when none can be made.
inline std::string TempDir(const std::string& tag) {
  std::string templ = "/tmp/" + tag + "-XXXXXX";
  if (!::mkdtemp(templ.data())) std::abort();
  return templ;
}

}  // namespace fuzzsupport
