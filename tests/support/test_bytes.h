// Byte helpers shared by the browser tests and their helper programs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mvtest {

// Lower-case hex of `bytes`.
inline std::string Hex(std::string_view bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// 64-bit FNV-1a hash of `data`.
inline uint64_t Fnv1a(std::string_view data) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : data) h = (h ^ c) * 1099511628211ull;
  return h;
}

}  // namespace mvtest
