#include "chat/banner_dump.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/codepage.h"

namespace mv {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// XDG_DESKTOP_DIR="..." from a user-dirs.dirs file, with a leading $HOME expanded.
std::string DesktopFromUserDirs(const std::string& file, const std::string& home) {
  std::ifstream in(file);
  std::string line;
  const std::string key = "XDG_DESKTOP_DIR=";
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (value.compare(0, 5, "$HOME") == 0) value = home + value.substr(5);
    if (!value.empty() && value.front() == '/') return value;
  }
  return std::string();
}

}  // namespace

std::string DesktopFolder() {
  const std::string home = Env("HOME");
  std::string config = Env("XDG_CONFIG_HOME");
  if (config.empty() && !home.empty()) config = home + "/.config";
  if (!config.empty()) {
    const std::string fromFile = DesktopFromUserDirs(config + "/user-dirs.dirs", home);
    if (!fromFile.empty()) return fromFile;
  }
  return home.empty() ? std::string() : home + "/Desktop";
}

std::string BannerDumpFileName(std::string_view name) {
  if (name.empty()) return std::string();
  // Made safe after the conversion, so that a byte the conversion reads on its own (a lead
  // byte followed by "/" gives U+FFFD and then "/") is caught as well.
  std::u16string safe = GbkToUtf16(name);
  for (char16_t& c : safe) {
    if (c < 0x20 || c == 0x7F || c == u'/' || c == u'\\') c = u'_';
  }
  return Utf16ToUtf8(safe) + ".txt";
}

bool WriteBannerDump(const std::string& folder, std::string_view name, std::string_view bytes) {
  const std::string file = BannerDumpFileName(name);
  if (folder.empty() || file.empty()) return false;
  std::FILE* out = std::fopen((folder + "/" + file).c_str(), "wb");
  if (!out) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  return std::fclose(out) == 0 && written;
}

}  // namespace mv
