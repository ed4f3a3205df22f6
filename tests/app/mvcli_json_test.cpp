// `mvcli json` as a person runs it: operations that must leave the document as it was.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/case_name.h"

namespace {

#ifndef MV_MVCLI_PATH
#define MV_MVCLI_PATH ""
#endif

// Runs `mvcli json --doc FILE ops...` on a document and answers its standard output.
std::string RunJson(const std::string& document, const std::vector<std::string>& ops) {
  const std::string path = testing::TempDir() + "mvcli_json_" + std::to_string(::getpid());
  std::ofstream(path, std::ios::binary) << document;
  std::string command = std::string("'") + MV_MVCLI_PATH + "' json --doc '" + path + "'";
  for (const std::string& op : ops) command += " '" + op + "'";  // no quotes in the cases
  std::string out;
  if (FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  std::remove(path.c_str());
  return out;
}

struct RemoveCase {
  const char* name;
  std::string document;
  std::string path;
  std::string after;  // to-json after the removal
};
MV_PRINT_CASE(RemoveCase)

class MvcliJsonRemove : public ::testing::TestWithParam<RemoveCase> {
 protected:
  void SetUp() override {
    if (std::string(MV_MVCLI_PATH).empty()) GTEST_SKIP() << "mvcli is not built";
  }
};

TEST_P(MvcliJsonRemove, ChangesOnlyAnArray) {
  const RemoveCase& c = GetParam();
  EXPECT_EQ(RunJson(c.document, {"remove-item-at " + c.path, "to-json"}),
            "parse\ttrue\nremove-item-at\t\nto-json\t" + c.after + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, MvcliJsonRemove,
    ::testing::Values(RemoveCase{"MissingArray", R"({"val":true})", "a[0]", R"({"val":true})"},
                      RemoveCase{"MissingNestedArray", R"({"o":{}})", "o.a[1]", R"({"o":{}})"},
                      RemoveCase{"NullMember", R"({"a":null})", "a[0]", R"({"a":null})"},
                      RemoveCase{"TextMember", R"({"a":"abc"})", "a[0]", R"({"a":"abc"})"},
                      RemoveCase{"FirstItem", R"({"a":[1,2],"b":0})", "a[0]", R"({"a":[2],"b":0})"},
                      RemoveCase{"LastItem", R"({"a":[1,2]})", "a[-1]", R"({"a":[1]})"}),
    mvtest::CaseName());

}  // namespace
