// `mvcli json` as a person runs it: operations that must leave the document as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/case_name.h"
#include "support/mvcli_run.h"

namespace {

struct RemoveCase {
  const char* name;
  std::string document;
  std::string path;
  // This is the document exactly as to-json prints it after the removal.
  std::string after;  // to-json after the removal
};
MV_PRINT_CASE(RemoveCase)

class MvcliJsonRemove : public ::testing::TestWithParam<RemoveCase> {};

// Removing from a missing member, a null or a string leaves the document unchanged, and the run
// still exits 0. An index of -1 removes the last item. In every case remove-item-at prints an
// empty value.
TEST_P(MvcliJsonRemove, ChangesOnlyAnArray) {
  const RemoveCase& c = GetParam();
  const std::string doc = mvtest::MvcliTempFile("remove.json", c.document);
  const mvtest::MvcliRun run =
      mvtest::RunMvcli({"json", "--doc", doc, "remove-item-at " + c.path, "to-json"});
  std::remove(doc.c_str());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "parse\ttrue\nremove-item-at\t\nto-json\t" + c.after + "\n");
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
