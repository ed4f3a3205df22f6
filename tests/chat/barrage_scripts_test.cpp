/*
 * Tests the helpers behind the page scripts: ParseLook turns the look script's answer into a
 * SendAreaLook, CutToSendBox trims a message to what the send box takes, and every generated
 * script shares one wrapper. ParseLook cases run from a table; the other checks are plain tests.
 */
#include "chat/barrage_scripts.h"

#include <gtest/gtest.h>

#include <string>

#include "chat_fixtures.h"
#include "support/case_name.h"

namespace {

using chattest::G;
using chattest::U;

struct LookCase {
  const char* name;
  // The look script's raw answer, read as box kind, then "ready", "wait N" or "barred".
  const char* answer;
  // False for "none", an empty answer or an unknown box kind; the other fields are then not
  // checked.
  bool present;
  mv::SendBox box;
  bool barred;
  int waitSeconds;
};
MV_PRINT_CASE(LookCase)

const LookCase kLookCases[] = {
    {"NoSendArea", "none", false, mv::SendBox::kEditable, false, 0},
    {"EmptyAnswer", "", false, mv::SendBox::kEditable, false, 0},
    {"UnknownBox", "input ready", false, mv::SendBox::kEditable, false, 0},
    {"TextareaReady", "textarea ready", true, mv::SendBox::kTextarea, false, 0},
    {"EditableReady", "editable ready", true, mv::SendBox::kEditable, false, 0},
    {"CountingDown", "textarea wait 3", true, mv::SendBox::kTextarea, false, 3},
    {"CountAboutToEnd", "editable wait 0", true, mv::SendBox::kEditable, false, 1},
    {"GrayWithoutNumber", "editable barred", true, mv::SendBox::kEditable, true, 0},
};

class ParseLookTable : public ::testing::TestWithParam<LookCase> {};

TEST_P(ParseLookTable, ReadsTheLookScriptsAnswer) {
  const LookCase& c = GetParam();
  const mv::SendAreaLook look = mv::ParseLook(c.answer);
  EXPECT_EQ(look.present, c.present);
  if (c.present) {
    EXPECT_EQ(look.box, c.box);
    EXPECT_EQ(look.barred, c.barred);
    // "wait 0" is expected as 1, so a countdown about to end still counts as one second of
    // waiting.
    EXPECT_EQ(look.waitSeconds, c.waitSeconds);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ParseLookTable, ::testing::ValuesIn(kLookCases),
                         mvtest::CaseName());

TEST(CutToSendBox, KeepsAMessageTheBoxTakes) {
  // The flag starts true so the test shows the call clears it when nothing is cut.
  bool cut = true;
  const std::string fifty(50, 'x');
  EXPECT_EQ(mv::CutToSendBox(fifty, &cut), fifty);
  EXPECT_FALSE(cut);
}

TEST(CutToSendBox, CutsAtFiftyUnitsNeverInsideACharacter) {
  bool cut = false;
  // Sixty units are cut to fifty and the flag is set.
  EXPECT_EQ(U(mv::CutToSendBox(G(std::string(60, 'y')), &cut)), std::string(50, 'y'));
  EXPECT_TRUE(cut);
  std::string chinese;
  for (int i = 0; i < 55; ++i) chinese += "字";
  // Each character here is three UTF-8 bytes, so fifty characters are 150 bytes; the flag argument
  // may be left out.
  EXPECT_EQ(U(mv::CutToSendBox(G(chinese))), chinese.substr(0, 50 * 3));
  const std::string emoji = std::string(49, 'a') + "\xF0\x9F\x98\x80" + "b";
  // The four-byte character would cross the fifty-unit limit, so it is dropped whole instead of
  // split, leaving only the 49 letters.
  EXPECT_EQ(U(mv::CutToSendBox(G(emoji), &cut)), std::string(49, 'a'));
  EXPECT_TRUE(cut);
}

TEST(BarrageScripts, EveryScriptCatchesItsOwnErrors) {
  for (const std::string& script :
       {mv::PageKindScript(), mv::LookScript(), mv::FillScript(mv::SendBox::kTextarea, "x"),
        mv::FillScript(mv::SendBox::kEditable, "x"), mv::ClickScriptToday(), mv::CheckScript()}) {
    // rfind at position 0 tests that the script begins with the try wrapper.
    EXPECT_EQ(script.rfind("(function(){try{", 0), 0u) << script;
    EXPECT_NE(script.find("}catch(e){return "), std::string::npos) << script;
    // Each script ends by closing the catch and the function, then calling it at once.
    EXPECT_EQ(script.substr(script.size() - 5), "}})()") << script;
  }
}

}  // namespace
