// Names for parameterised cases.  Every case struct carries a `name`; the generator turns it
// into the test's suffix (letters, digits and '_' only), so CTest names stay the same from
// build to build, and MV_PRINT_CASE(Type) lets a failure print the case by that name.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

namespace mvtest {

inline std::string CaseNameOf(const std::string& raw) {
  std::string out;
  for (unsigned char c : raw) out += (std::isalnum(c) || c == '_') ? static_cast<char>(c) : '_';
  return out.empty() ? "unnamed" : out;
}

// INSTANTIATE_TEST_SUITE_P(Table, FooTest, ValuesIn(kCases), mvtest::CaseName());
struct CaseName {
  template <class Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    return CaseNameOf(std::string(info.param.name));
  }
};

}  // namespace mvtest

// Declares PrintTo for a case struct in the struct's own namespace (found by argument-dependent
// lookup), printing the case's name instead of its bytes.
#define MV_PRINT_CASE(Type)                                               \
  [[maybe_unused]] inline void PrintTo(const Type& c, std::ostream* os) { \
    *os << std::string(c.name);                                           \
  }
