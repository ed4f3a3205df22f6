/*
 * Checks that ScriptNumberText writes a double as a JavaScript engine does. That means the
 * shortest digits that read back as the same value, no minus sign on negative zero, plain notation
 * from 1e-6 up to below 1e21 and exponent form outside that range, and NaN and Infinity by name.
 */
#include "base/script_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace mv {
namespace {

TEST(ScriptNumberText, WritesNumbersAsAScriptEngineDoes) {
  const std::pair<double, const char*> cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {-42, "-42"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {123456789012, "123456789012"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {1.5e21, "1.5e+21"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {-2.5e-8, "-2.5e-8"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
  };
  // Each failure also prints the expected text, so the failing case is easy to spot.
  for (const auto& [value, text] : cases) EXPECT_EQ(ScriptNumberText(value), text) << text;
}

}  // namespace
}  // namespace mv
