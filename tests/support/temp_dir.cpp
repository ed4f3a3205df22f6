/*
 * Makes a unique folder with mkdtemp, filling its XXXXXX in place, and removes it recursively
 * later; when that fails, path_ stays empty.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <filesystem>

namespace mvtest {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "mv_test_XXXXXX").string();
  if (::mkdtemp(pattern.data())) path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

}  // namespace mvtest
