/*
 * Formats a double as a script engine prints numbers. It takes the shortest round-trip scientific
 * digits from std::to_chars, strips them into a bare digit string and a decimal exponent, and then
 * chooses plain, fractional or exponent layout from where the point falls.
 */
#include "base/script_number.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace mv {

std::string ScriptNumberText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  if (value == 0) return "0";

  char buf[64];
  const auto result =
      std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  const std::string sci(buf, result.ptr);  // d[.ddd]e[+-]xx, shortest round-trip digits
  const size_t ePos = sci.find('e');
  std::string digits;
  for (size_t i = 0; i < ePos; ++i) {
    if (sci[i] != '.') digits.push_back(sci[i]);
  }
  const int k = static_cast<int>(digits.size());
  // Example: 1234.5 gives "1.2345e+03", so the digits are "12345", k is 5 and n is 4, and the
  // second branch writes "1234.5". 1e21 gives n 22, which falls outside every plain range and
  // prints "1e+21". 0.000001 gives n -5, which prints "0.000001".
  const int n = std::atoi(sci.c_str() + ePos + 1) + 1;  // value = 0.digits * 10^n

  std::string out = value < 0 ? "-" : "";
  if (k <= n && n <= 21) {
    out += digits + std::string(n - k, '0');
  } else if (0 < n && n <= 21) {
    out += digits.substr(0, n) + "." + digits.substr(n);
  } else if (-6 < n && n <= 0) {
    out += "0." + std::string(-n, '0') + digits;
  } else {
    const int e = n - 1;
    out += digits.substr(0, 1);
    if (k > 1) out += "." + digits.substr(1);
    out += e < 0 ? "e-" : "e+";
    out += std::to_string(std::abs(e));
  }
  return out;
}

}  // namespace mv
