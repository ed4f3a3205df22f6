// A folder of its own for one test, removed with everything in it afterwards.
#pragma once

#include <string>

namespace mvtest {

class TempDir {
 public:
  // A fresh folder under the system's temporary folder; path() is empty when none could be
  // made.
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace mvtest
