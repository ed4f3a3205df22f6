// The rules dialog on its own: adding, editing, reordering and deleting keyword rules and
// list entries, the refusals with their reasons, the preview for the sample viewer, import and
// export; and in the main window: the "规则…" button, changes applied to the options snapshot
// and saved to rules.json.
#include "app/window/rules_dialog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/shell/assistant_settings.h"
#include "app/window/controls.h"
#include "app/window/main_window.h"
#include "app/window_in_folder.h"
#include "base/codepage.h"
#include "support/case_name.h"
#include "support/recording_server.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

// Short helpers: Q makes a QString from UTF-8, and G makes the program's GBK text from UTF-8.
QString Q(const char* utf8) { return QString::fromUtf8(utf8); }
mv::Text G(const char* utf8) { return mv::Utf8ToGbk(utf8); }

using mvtest::PumpUntil;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file as bytes. A file that cannot be opened gives an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Two keyword rules: the first uses the rule defaults, and the second is a regex rule from level 5
// up. There is also one timed text, and everything else keeps the Rules defaults.
mv::Rules SampleRules() {
  mv::Rules r;
  mv::KeywordRule k;
  k.pattern = G("几点下播");
  k.reply = G("{昵称} 晚上十点下播哦");
  r.keywords.push_back(k);
  mv::KeywordRule k2;
  k2.match = mv::MatchMode::kRegex;
  k2.pattern = G("^(唱|跳)");
  k2.reply = G("{昵称} 马上来");
  k2.minLevel = 5;
  r.keywords.push_back(k2);
  r.timed.texts = {G("点点关注不迷路")};
  return r;
}

QString TextOf(QWidget* w) {
  // Gives the visible text of a button or label, and an empty string for any other widget. It is
  // used only to name an unnamed control in a failure message.
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  return QString();
}

class RulesDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { Make(SampleRules()); }
  // Clears the record of applied rules before building a fresh dialog. The callback appends each
  // set of rules the dialog applies, so applied_ holds only this dialog's applies.
  void Make(const mv::Rules& rules) {
    applied_.clear();
    dialog_ = std::make_unique<mv::RulesDialog>(
        rules, [this](const mv::Rules& r) { applied_.push_back(r); });
    dialog_->show();
  }
  template <class T = QWidget>
  T* Find(const char* name) {
    // A missing control is reported under its object name.
    T* w = dialog_->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  void Click(const char* button) { Find<QPushButton>(button)->click(); }
  QString Cell(int row, int column) {
    // Reads the keyword table's cell. A cell without an item reads as an empty string.
    QTableWidgetItem* item = Find<QTableWidget>("keywordTable")->item(row, column);
    return item ? item->text() : QString();
  }

  std::vector<mv::Rules> applied_;
  std::unique_ptr<mv::RulesDialog> dialog_;
};

// ---- Every control has its name ----

TEST_F(RulesDialogTest, EveryControlHasItsName) {
  for (const char* name : {"rulesTabs",         "templatesPage",    "keywordsPage",
                           "timedPage",         "blocklistPage",    "welcomeTemplate",
                           "giftTemplate",      "robotTemplate",    "keywordTable",
                           "keywordAdd",        "keywordUp",        "keywordDown",
                           "keywordDelete",     "keywordMatch",     "keywordPattern",
                           "keywordIgnoreCase", "keywordReply",     "keywordMinLevel",
                           "keywordCooldown",   "keywordEnabled",   "timedEnabled",
                           "timedInterval",     "timedOrder",       "timedTexts",
                           "timedAdd",          "timedUp",          "timedDown",
                           "timedDelete",       "blockedNicknames", "blockedNicknamesAdd",
                           "blockedWords",      "blockedWordsAdd",  "maxPostsPerMinute",
                           "rulesPreview",      "rulesImport",      "rulesExport",
                           "rulesClose",        "rulesMessage"}) {
    // Each listed object name must belong to a widget inside the dialog.
    EXPECT_NE(dialog_->findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
  }
  // Every control of the dialog, labels too, has a name.
  for (QWidget* w : dialog_->findChildren<QWidget*>()) {
    if (qobject_cast<QLabel*>(w) || qobject_cast<QPushButton*>(w) || qobject_cast<QLineEdit*>(w) ||
        qobject_cast<QCheckBox*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QSpinBox*>(w) ||
        qobject_cast<QListWidget*>(w) || qobject_cast<QTableWidget*>(w) ||
        qobject_cast<QPlainTextEdit*>(w)) {
      // Any label, button, edit, box, list or table without an object name fails, reported by its
      // class and its text.
      EXPECT_FALSE(w->objectName().isEmpty())
          << w->metaObject()->className() << " " << TextOf(w).toStdString();
    }
  }
  // The welcome template's label has the edit as its buddy, so the label's shortcut moves focus to
  // the edit.
  EXPECT_EQ(Find<QLabel>("welcomeTemplateLabel")->buddy(), Find("welcomeTemplate"));
  EXPECT_EQ(dialog_->windowTitle(), Q("规则"));
  // Four tabs, matching the four pages listed above: templates, keywords, timed and blocklist.
  EXPECT_EQ(Find<QTabWidget>("rulesTabs")->count(), 4);
}

TEST_F(RulesDialogTest, ShowsTheRulesItIsGiven) {
  // The templates, the second rule's cooldown of 60, the interval of 10 and the cap of 12 all come
  // from the Rules defaults, because SampleRules does not set them.
  EXPECT_EQ(Find<QLineEdit>("welcomeTemplate")->text(), Q("欢迎 {昵称}"));
  EXPECT_EQ(Find<QLineEdit>("giftTemplate")->text(), Q("感谢 {昵称} 礼物"));
  EXPECT_EQ(Find<QLineEdit>("robotTemplate")->text(), Q("@ {昵称} {回答}"));
  ASSERT_EQ(Find<QTableWidget>("keywordTable")->rowCount(), 2);
  // The table's columns as checked here: 0 shows whether the rule is on, 1 the match mode's name,
  // 2 the pattern, 4 the reply, 5 the minimum level and 6 the cooldown.
  EXPECT_EQ(Cell(0, 2), Q("几点下播"));
  EXPECT_EQ(Cell(1, 1), Q("正则表达式"));
  EXPECT_EQ(Cell(1, 5), "5");
  EXPECT_EQ(Cell(0, 6), "60");
  EXPECT_EQ(Find<QListWidget>("timedTexts")->item(0)->text(), Q("点点关注不迷路"));
  EXPECT_EQ(Find<QSpinBox>("timedInterval")->value(), 10);
  EXPECT_EQ(Find<QSpinBox>("maxPostsPerMinute")->value(), 12);
  // Building and showing the dialog applies nothing.
  EXPECT_TRUE(applied_.empty());
}

// ---- Keyword rules ----

TEST_F(RulesDialogTest, KeywordRulesAreAddedEditedReorderedAndDeleted) {
  // Adding a rule applies at once, even before the rule is edited, and selects the new row.
  Click("keywordAdd");
  auto* table = Find<QTableWidget>("keywordTable");
  ASSERT_EQ(table->rowCount(), 3);
  ASSERT_FALSE(applied_.empty());
  // A new rule is off until it is switched on.
  EXPECT_FALSE(applied_.back().keywords[2].enabled);
  EXPECT_EQ(table->currentRow(), 2);

  // Index 1 of the match box is exact matching. Index 2 gives a regex, as the refusal cases below
  // use it.
  Find<QComboBox>("keywordMatch")->setCurrentIndex(1);
  Find<QLineEdit>("keywordPattern")->setText(Q("在吗"));
  Find<QCheckBox>("keywordIgnoreCase")->setChecked(true);
  Find<QLineEdit>("keywordReply")->setText(Q("{昵称} 在的"));
  Find<QSpinBox>("keywordMinLevel")->setValue(3);
  Find<QSpinBox>("keywordCooldown")->setValue(120);
  Find<QCheckBox>("keywordEnabled")->setChecked(true);
  mv::KeywordRule expected;
  expected.match = mv::MatchMode::kExact;
  expected.pattern = G("在吗");
  expected.ignoreCase = true;
  expected.reply = G("{昵称} 在的");
  expected.minLevel = 3;
  expected.cooldownSeconds = 120;
  expected.enabled = true;
  // Each field set above is applied as soon as it changes. The stored rule therefore equals one
  // built from the same values.
  ASSERT_EQ(dialog_->rules().keywords.size(), 3u);
  EXPECT_EQ(dialog_->rules().keywords[2], expected);
  EXPECT_EQ(applied_.back(), dialog_->rules());
  EXPECT_EQ(Cell(2, 0), Q("是"));
  EXPECT_EQ(Cell(2, 1), Q("完全相同"));
  EXPECT_EQ(Cell(2, 2), Q("在吗"));
  EXPECT_EQ(Cell(2, 4), Q("{昵称} 在的"));
  EXPECT_EQ(Cell(2, 6), "120");

  // Up twice: first; up once more does nothing.
  Click("keywordUp");
  // Starting from row 2, two clicks reach row 0. The third click leaves both the order and the
  // selection as they are.
  Click("keywordUp");
  Click("keywordUp");
  EXPECT_EQ(dialog_->rules().keywords[0], expected);
  EXPECT_EQ(table->currentRow(), 0);
  EXPECT_EQ(Cell(0, 2), Q("在吗"));
  EXPECT_EQ(dialog_->rules().keywords[1].pattern, G("几点下播"));
  // One step down puts the new rule second and the first sample rule back on top.
  Click("keywordDown");
  EXPECT_EQ(dialog_->rules().keywords[1], expected);
  EXPECT_EQ(dialog_->rules().keywords[0].pattern, G("几点下播"));

  // The editor follows the selection.
  table->selectRow(2);
  // Row 2 now holds the regex rule, so the editor shows its pattern and its minimum level of 5.
  EXPECT_EQ(Find<QLineEdit>("keywordPattern")->text(), Q("^(唱|跳)"));
  EXPECT_EQ(Find<QSpinBox>("keywordMinLevel")->value(), 5);

  table->selectRow(1);
  // Deleting row 1 removes the rule added above and leaves the two sample rules in their order.
  Click("keywordDelete");
  ASSERT_EQ(dialog_->rules().keywords.size(), 2u);
  EXPECT_EQ(dialog_->rules().keywords[0].pattern, G("几点下播"));
  EXPECT_EQ(dialog_->rules().keywords[1].pattern, G("^(唱|跳)"));
  EXPECT_EQ(table->rowCount(), 2);
  EXPECT_EQ(applied_.back(), dialog_->rules());
  // Each delete removes the selected rule. The two clicks empty the table, and the editor is
  // disabled once no rule is left.
  Click("keywordDelete");
  Click("keywordDelete");
  EXPECT_TRUE(dialog_->rules().keywords.empty());
  EXPECT_FALSE(Find("keywordEditor")->isEnabled());
}

// ---- Lists of texts ----

struct ListCase {
  const char* name;
  const char* list;    // the list's object name
  const char* prefix;  // its buttons' names begin so
  // Returns the part of Rules that the list edits, so one test body can check all three lists.
  std::function<const std::vector<mv::Text>&(const mv::Rules&)> texts;
};
MV_PRINT_CASE(ListCase)

const ListCase kListCases[] = {
    {"timed_texts", "timedTexts", "timed",
     [](const mv::Rules& r) -> const std::vector<mv::Text>& { return r.timed.texts; }},
    {"blocked_nicknames", "blockedNicknames", "blockedNicknames",
     [](const mv::Rules& r) -> const std::vector<mv::Text>& { return r.blockedNicknames; }},
    {"blocked_words", "blockedWords", "blockedWords",
     [](const mv::Rules& r) -> const std::vector<mv::Text>& { return r.blockedWords; }},
};

class ListEditing : public RulesDialogTest, public ::testing::WithParamInterface<ListCase> {
 protected:
  // Starts from empty rules, so each list begins with no entries and the expected vectors start
  // from nothing.
  void SetUp() override { Make(mv::Rules{}); }
  // Builds the button's name from the case's prefix, so "timed" and "Add" click "timedAdd".
  void Press(const char* suffix) { Click((std::string(GetParam().prefix) + suffix).c_str()); }
  // Types into the editor the add button opened, then presses `key` in it.
  static bool TypeIntoEditor(QListWidget* list, const QString& text, Qt::Key key) {
    // The add button leaves the new entry current with a line edit open on it. When no such editor
    // is found, the test fails without typing.
    const QModelIndex index = list->currentIndex();
    auto* editor = qobject_cast<QLineEdit*>(list->indexWidget(index));
    if (!editor) return false;
    editor->setText(text);
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(editor, &press);
    // The delegate commits and closes the editor from the event loop.
    return PumpUntil([&] { return list->indexWidget(index) == nullptr; });
  }
};

TEST_P(ListEditing, EntriesAreAddedEditedReorderedAndDeleted) {
  const ListCase& c = GetParam();
  // The list's page is brought to the front before any editing.
  Find<QTabWidget>("rulesTabs")->setCurrentWidget(Find(c.list)->parentWidget());
  auto* list = Find<QListWidget>(c.list);
  for (const char* text : {"甲", "乙", "丙"}) {
    Press("Add");
    ASSERT_TRUE(TypeIntoEditor(list, Q(text), Qt::Key_Return)) << text;
  }
  EXPECT_EQ(c.texts(dialog_->rules()), (std::vector<mv::Text>{G("甲"), G("乙"), G("丙")}));
  EXPECT_EQ(applied_.back(), dialog_->rules());
  // Setting an item's text directly updates the rules, with no button pressed.
  list->item(1)->setText(Q("乙二"));
  EXPECT_EQ(c.texts(dialog_->rules())[1], G("乙二"));
  list->setCurrentRow(2);
  // Row 2 moves up to row 1. The next two presses move it back down once; the second press does
  // nothing, because the row is already last.
  Press("Up");
  EXPECT_EQ(c.texts(dialog_->rules()), (std::vector<mv::Text>{G("甲"), G("丙"), G("乙二")}));
  Press("Down");
  Press("Down");  // already last
  EXPECT_EQ(c.texts(dialog_->rules()), (std::vector<mv::Text>{G("甲"), G("乙二"), G("丙")}));
  list->setCurrentRow(0);
  Press("Delete");
  EXPECT_EQ(c.texts(dialog_->rules()), (std::vector<mv::Text>{G("乙二"), G("丙")}));
  // An entry left empty goes away when its editor closes.
  Press("Add");
  EXPECT_EQ(list->count(), 3);
  // The new entry is left empty and the editor is closed with Escape. The empty entry is then
  // removed from the list and from the rules.
  ASSERT_TRUE(TypeIntoEditor(list, QString(), Qt::Key_Escape));
  EXPECT_TRUE(PumpUntil([&] { return list->count() == 2; }));
  EXPECT_EQ(c.texts(dialog_->rules()), (std::vector<mv::Text>{G("乙二"), G("丙")}));
}

INSTANTIATE_TEST_SUITE_P(Lists, ListEditing, ::testing::ValuesIn(kListCases), mvtest::CaseName());

// ---- Refusals ----

struct RefusalCase {
  const char* name;
  std::function<void(RulesDialogTest&)> edit;  // the refused edit
  const char* problem;                         // the label that says why
  const char* says;                            // what it says (a part of it)
};
MV_PRINT_CASE(RefusalCase)

class Refusals : public RulesDialogTest, public ::testing::WithParamInterface<RefusalCase> {
 public:
  using RulesDialogTest::Find;
  // Selects the keyword rule the edit is made to, so the rule editor shows that rule.
  void SelectRule(int row) { Find<QTableWidget>("keywordTable")->selectRow(row); }
};

const RefusalCase kRefusals[] = {
    {"welcome_unknown_field",
     [](RulesDialogTest& t) {
       // The edit functions take the base fixture and cast it to Refusals to reach SelectRule and
       // the public Find.
       static_cast<Refusals&>(t).Find<QLineEdit>("welcomeTemplate")->setText(Q("欢迎 {名字}"));
     },
     "welcomeTemplateProblem", "templates.welcome: unknown field {名字}"},
    {"gift_unknown_field",
     [](RulesDialogTest& t) {
       static_cast<Refusals&>(t)
           .Find<QLineEdit>("giftTemplate")
           ->setText(Q("谢谢 {昵称} 的 {礼品}"));
     },
     "giftTemplateProblem", "templates.gift: unknown field {礼品}"},
    {"robot_unknown_field",
     [](RulesDialogTest& t) {
       static_cast<Refusals&>(t).Find<QLineEdit>("robotTemplate")->setText(Q("{answer}"));
     },
     "robotTemplateProblem", "templates.robot: unknown field {answer}"},
    {"regex_does_not_compile",
     [](RulesDialogTest& t) {
       auto& r = static_cast<Refusals&>(t);
       r.SelectRule(1);
       // The error is placed at offset 6, the end of the six-character pattern, where the closing
       // parenthesis is missing.
       r.Find<QLineEdit>("keywordPattern")->setText(Q("(ab|cd"));
     },
     "keywordPatternProblem",
     "keywords[1].pattern: the regular expression does not compile: missing closing "
     "parenthesis at offset 6"},
    {"contains_becomes_a_bad_regex",
     [](RulesDialogTest& t) {
       auto& r = static_cast<Refusals&>(t);
       r.SelectRule(0);
       // The pattern is taken first under the rule's current mode. Only the switch to regex is
       // refused, which is why such cases may have applied something.
       r.Find<QLineEdit>("keywordPattern")->setText(Q("a+++"));
       r.Find<QComboBox>("keywordMatch")->setCurrentIndex(2);
     },
     "keywordPatternProblem", "keywords[0].pattern: the regular expression does not compile"},
    {"empty_pattern",
     [](RulesDialogTest& t) {
       auto& r = static_cast<Refusals&>(t);
       r.SelectRule(0);
       r.Find<QLineEdit>("keywordPattern")->setText(QString());
     },
     "keywordPatternProblem", "keywords[0].pattern: the pattern is empty"},
    {"reply_unknown_field",
     [](RulesDialogTest& t) {
       auto& r = static_cast<Refusals&>(t);
       r.SelectRule(0);
       r.Find<QLineEdit>("keywordReply")->setText(Q("{昵称} {时间}"));
     },
     "keywordReplyProblem", "keywords[0].reply: unknown field {时间}"},
    {"interval_below_one",
     [](RulesDialogTest& t) {
       // Zero is refused for the interval and for the cap alike. Each has its own problem label
       // next to the control.
       static_cast<Refusals&>(t).Find<QSpinBox>("timedInterval")->setValue(0);
     },
     "timedIntervalProblem", "timed.intervalMinutes: must be at least 1"},
    {"cap_below_one",
     [](RulesDialogTest& t) {
       static_cast<Refusals&>(t).Find<QSpinBox>("maxPostsPerMinute")->setValue(0);
     },
     "maxPostsPerMinuteProblem", "maxPostsPerMinute: must be at least 1"},
};

TEST_P(Refusals, AreNotAppliedAndSayWhyWhereTheEditWasMade) {
  const RefusalCase& c = GetParam();
  const mv::Rules before = dialog_->rules();
  const size_t appliedBefore = applied_.size();
  c.edit(*this);
  auto* problem = Find<QLabel>(c.problem);
  // The label next to the refused control is shown, and its text holds the reason with the path of
  // the field.
  EXPECT_FALSE(problem->isHidden());
  EXPECT_TRUE(problem->text().contains(Q(c.says))) << problem->text().toStdString();
  // Changes made in the same case before the refused one (a pattern typed in before the
  // match mode changes) may have been taken; the refused value never is.
  EXPECT_TRUE(mv::CheckRules(dialog_->rules()).empty());
  if (appliedBefore == applied_.size()) {
    EXPECT_EQ(dialog_->rules(), before);
  }
  for (const mv::Rules& r : applied_) EXPECT_TRUE(mv::CheckRules(r).empty());
}

INSTANTIATE_TEST_SUITE_P(Table, Refusals, ::testing::ValuesIn(kRefusals), mvtest::CaseName());

TEST_F(RulesDialogTest, AFixedValueIsTakenAndTheReasonGoes) {
  auto* welcome = Find<QLineEdit>("welcomeTemplate");
  // A brace with no closing brace is plain text and is taken. Only a closed field with an unknown
  // name is refused.
  welcome->setText(Q("欢迎 {名"));  // a lone brace is text
  welcome->setText(Q("欢迎 {名字}"));
  EXPECT_FALSE(Find<QLabel>("welcomeTemplateProblem")->isHidden());
  // The refused edit carries the "refused" property as well as showing the problem label.
  EXPECT_TRUE(welcome->property("refused").toBool());
  welcome->setText(Q("欢迎 {昵称} 来到直播间"));
  // A valid text hides the label, clears the property and is applied. No other step is needed to
  // clear the refusal.
  EXPECT_TRUE(Find<QLabel>("welcomeTemplateProblem")->isHidden());
  EXPECT_FALSE(welcome->property("refused").toBool());
  EXPECT_EQ(dialog_->rules().templates.welcome, G("欢迎 {昵称} 来到直播间"));
  EXPECT_EQ(applied_.back().templates.welcome, G("欢迎 {昵称} 来到直播间"));
}

// ---- Preview ----

struct PreviewCase {
  const char* name;
  // Changes made to default rules before the dialog is built.
  std::function<void(mv::Rules&)> rules;
  std::vector<const char*> lines;  // lines the preview holds
};
MV_PRINT_CASE(PreviewCase)

const PreviewCase kPreviews[] = {
    {"defaults_give_todays_messages",
     [](mv::Rules&) {},
     {"进房欢迎：欢迎 ※小明※", "礼物感谢：感谢 ※小明※ 礼物",
      "机器人回答：@ ※小明※ 你好呀，很高兴认识你"}},
    {"every_field",
     [](mv::Rules& r) { r.templates.gift = G("{昵称}|{等级}|{礼物}|{数量}|{回答}"); },
     {"礼物感谢：※小明※|12|火箭|1|"}},
    {"nickname_marked_wherever_it_stands",
     [](mv::Rules& r) { r.templates.welcome = G("来了{昵称}!"); },
     {"进房欢迎：来了※小明※!"}},
    {"keyword_reply_of_the_selected_rule",
     [](mv::Rules& r) {
       mv::KeywordRule k;
       k.pattern = G("几点");
       k.reply = G("{昵称} 十点");
       r.keywords.push_back(k);
     },
     {"关键词回复（第 1 条）：※小明※ 十点"}},
    {"blocked_word",
     [](mv::Rules& r) { r.blockedWords = {G("礼物")}; },
     {"礼物感谢：感谢 ※小明※ 礼物（含屏蔽词“礼物”，不会发出）"}},
    {"blocked_sample_viewer",
     [](mv::Rules& r) { r.blockedNicknames = {G("小明")}; },
     {"（小明 在屏蔽的昵称里：不欢迎、不感谢、不回答）"}},
    {"timed_text_as_it_is",
     [](mv::Rules& r) { r.timed.texts = {G("点点关注 {昵称}")}; },
     {"定时消息：点点关注 {昵称}"}},
};

class Preview : public RulesDialogTest, public ::testing::WithParamInterface<PreviewCase> {};

TEST_P(Preview, ShowsTheMessageForTheSampleViewer) {
  mv::Rules rules;
  GetParam().rules(rules);
  // Replaces the dialog made in SetUp, so the preview is built from this case's rules.
  Make(rules);
  const QStringList lines = dialog_->PreviewText().split('\n');
  // The first line always describes the sample viewer. The remaining lines are searched for each
  // expected line, in any order.
  EXPECT_TRUE(lines.front().startsWith(Q("示例观众：小明，12 级，送出 火箭 ×1")));
  for (const char* line : GetParam().lines) {
    EXPECT_TRUE(lines.contains(Q(line))) << line << "\nin:\n"
                                         << dialog_->PreviewText().toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Preview, ::testing::ValuesIn(kPreviews), mvtest::CaseName());

TEST_F(RulesDialogTest, PreviewFollowsAnAcceptedEdit) {
  Find<QLineEdit>("welcomeTemplate")->setText(Q("欢迎 {昵称}（{等级}级）"));
  // An accepted edit shows in the preview at once, with the level field filled as 12.
  EXPECT_TRUE(dialog_->PreviewText().split('\n').contains(Q("进房欢迎：欢迎 ※小明※（12级）")));
}

// ---- Import and export ----

TEST_F(RulesDialogTest, ExportThenImportGivesTheSameRules) {
  mvtest::TempDir dir;
  mv::Rules rules = SampleRules();
  rules.templates.welcome = G("欢迎 {昵称} 光临");
  rules.timed.enabled = true;
  rules.timed.intervalMinutes = 3;
  rules.timed.order = mv::TimedOrder::kRandom;
  rules.blockedNicknames = {G("机器人甲")};
  rules.blockedWords = {G("广告")};
  rules.maxPostsPerMinute = 7;
  Make(rules);
  // The file name contains a space. The export's message must still contain the full path.
  const QString path = QString::fromStdString(dir.path() + "/shared rules.json");
  ASSERT_TRUE(dialog_->ExportFile(path));
  EXPECT_TRUE(dialog_->MessageText().contains(path));
  const std::string bytes = ReadAll(path.toStdString());
  EXPECT_NE(bytes.find("\"version\": 1"), std::string::npos);
  // The exported bytes are exactly what SerializeRules gives, with the format version 1 in the
  // file.
  EXPECT_EQ(bytes, mv::SerializeRules(rules));

  // A fresh dialog with empty rules takes the imported rules, applies them and refreshes every
  // page.
  Make(mv::Rules{});
  ASSERT_TRUE(dialog_->ImportFile(path)) << dialog_->MessageText().toStdString();
  EXPECT_EQ(dialog_->rules(), rules);
  ASSERT_FALSE(applied_.empty());
  EXPECT_EQ(applied_.back(), rules);
  // The pages show what was imported.
  EXPECT_EQ(Find<QLineEdit>("welcomeTemplate")->text(), Q("欢迎 {昵称} 光临"));
  EXPECT_EQ(Find<QTableWidget>("keywordTable")->rowCount(), 2);
  EXPECT_EQ(Find<QSpinBox>("timedInterval")->value(), 3);
  // Index 1 of the order box is random order.
  EXPECT_EQ(Find<QComboBox>("timedOrder")->currentIndex(), 1);
  EXPECT_EQ(Find<QListWidget>("blockedWords")->item(0)->text(), Q("广告"));
  EXPECT_EQ(Find<QSpinBox>("maxPostsPerMinute")->value(), 7);
}

struct ImportRefusalCase {
  const char* name;
  const char* file;                 // the file's text
  // Lines the refusal message must contain. Several problems in one file are all listed in the
  // same message.
  std::vector<const char*> places;  // lines the message lists
};
MV_PRINT_CASE(ImportRefusalCase)

const ImportRefusalCase kImportRefusals[] = {
    {"newer_version",
     R"({"version": 2})",
     {"version: the rules file has format version 2, newer than this program reads (1)"}},
    {"wrong_types",
     R"({"version": 1, "keywords": [{"pattern": "a"}, {"pattern": "b"},
        {"pattern": "c", "minLevel": "ten"}], "timed": {"intervalMinutes": 0}})",
     {"keywords[2].minLevel: expected a whole number",
      "timed.intervalMinutes: must be at least 1"}},
    {"bad_pattern_and_field",
     R"({"keywords": [{"match": "regex", "pattern": "[", "reply": "{谁}"}]})",
     {"keywords[0].pattern: the regular expression does not compile",
      "keywords[0].reply: unknown field {谁}"}},
    {"broken_json", R"({"version": 1,)", {"not valid JSON"}},
};

class ImportRefusal : public RulesDialogTest,
                      public ::testing::WithParamInterface<ImportRefusalCase> {};

TEST_P(ImportRefusal, ChangesNothingAndListsTheProblems) {
  mvtest::TempDir dir;
  const std::string path = dir.path() + "/import.json";
  std::ofstream(path) << GetParam().file;
  // The fixture's sample rules stay in place after the refused import, and nothing is applied.
  const mv::Rules before = dialog_->rules();
  EXPECT_FALSE(dialog_->ImportFile(QString::fromStdString(path)));
  EXPECT_EQ(dialog_->rules(), before);
  EXPECT_TRUE(applied_.empty());
  const QString message = dialog_->MessageText();
  EXPECT_TRUE(message.startsWith(Q("导入被拒绝"))) << message.toStdString();
  for (const char* place : GetParam().places) {
    EXPECT_TRUE(message.contains(Q(place))) << place << "\nin:\n" << message.toStdString();
  }
  // The keyword table still shows the two sample rules.
  EXPECT_EQ(Find<QTableWidget>("keywordTable")->rowCount(), 2);
}

INSTANTIATE_TEST_SUITE_P(Table, ImportRefusal, ::testing::ValuesIn(kImportRefusals),
                         mvtest::CaseName());

TEST_F(RulesDialogTest, ImportOfAMissingFileSaysSo) {
  // A file that cannot be read is refused with a message saying it cannot be read.
  EXPECT_FALSE(dialog_->ImportFile(Q("/nonexistent/rules.json")));
  EXPECT_TRUE(dialog_->MessageText().contains(Q("无法读取")))
      << dialog_->MessageText().toStdString();
}

TEST_F(RulesDialogTest, ExportToAFolderThatIsNotThereSaysSo) {
  // Writing into a folder that does not exist fails, and the message starts with the export
  // failure text.
  EXPECT_FALSE(dialog_->ExportFile(Q("/nonexistent/folder/rules.json")));
  EXPECT_TRUE(dialog_->MessageText().startsWith(Q("导出失败")));
}

// ---- In the main window ----

class RulesInTheWindow : public mvtest::WindowInFolderTest {
 protected:
  void SetUp() override {
    // After the base setup, XDG_STATE_HOME points at the test folder, which is where the activity
    // log is later read from.
    WindowInFolderTest::SetUp();
    ::setenv("XDG_STATE_HOME", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    // The variable is removed only after the base teardown has finished with the window.
    WindowInFolderTest::TearDown();
    ::unsetenv("XDG_STATE_HOME");
  }
  mv::RulesDialog* OpenDialog() {
    // The window keeps its dialog, so a second click gives back the same object, as the last test
    // checks.
    window_->findChild<QPushButton*>(Q("按钮规则"))->click();
    mv::RulesDialog* d = window_->rulesDialog();
    EXPECT_NE(d, nullptr);
    if (d) {
      // Waits until the dialog is shown rather than checking right after the click.
      EXPECT_TRUE(PumpUntil([&] { return d->isVisible(); }));
    }
    return d;
  }
  // The text of the first part of the status bar, where save failures are reported.
  QString Status() { return window_->findChild<mv::StatusBar*>(Q("状态条1"))->PartText(0); }
};

TEST_F(RulesInTheWindow, ButtonSitsInFreeSpaceOnTheSettingsPanel) {
  Start();
  auto* button = window_->findChild<QPushButton*>(Q("按钮规则"));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), Q("规则…"));
  EXPECT_EQ(button->parentWidget()->objectName(), Q("外形框1"));
  // The button lies inside the panel's 528×456 area and overlaps none of its sibling widgets.
  EXPECT_TRUE(QRect(0, 0, 528, 456).contains(button->geometry()));
  for (QObject* o : button->parentWidget()->children()) {
    auto* other = qobject_cast<QWidget*>(o);
    if (!other || other == button) continue;
    EXPECT_FALSE(other->geometry().intersects(button->geometry()))
        << other->objectName().toStdString();
  }
}

TEST_F(RulesInTheWindow, ChangesApplyAtOnceAndAreSavedAndComeBack) {
  Start();
  mv::RulesDialog* d = OpenDialog();
  ASSERT_NE(d, nullptr);
  d->findChild<QLineEdit*>(Q("welcomeTemplate"))->setText(Q("欢迎 {昵称} 光临"));
  // Each accepted edit replaces the rules in the window's chat options at once, with no closing or
  // saving step.
  EXPECT_EQ(window_->chatOptions().GetRules()->templates.welcome, G("欢迎 {昵称} 光临"));
  d->findChild<QPushButton*>(Q("keywordAdd"))->click();
  d->findChild<QLineEdit*>(Q("keywordPattern"))->setText(Q("几点下播"));
  d->findChild<QCheckBox*>(Q("keywordEnabled"))->setChecked(true);
  const std::shared_ptr<const mv::Rules> now = window_->chatOptions().GetRules();
  ASSERT_EQ(now->keywords.size(), 1u);
  EXPECT_EQ(now->keywords[0].pattern, G("几点下播"));
  EXPECT_TRUE(now->keywords[0].enabled);
  // A refused edit is not applied.
  d->findChild<QLineEdit*>(Q("giftTemplate"))->setText(Q("{谁}"));
  // The gift template stays at its default in the snapshot after the refused edit.
  EXPECT_EQ(window_->chatOptions().GetRules()->templates.gift, G("感谢 {昵称} 礼物"));

  mv::Rules saved;
  ASSERT_TRUE(mv::ParseRules(ReadAll(dir_.path() + "/rules.json"), saved).empty());
  // rules.json in the folder holds exactly the rules now in effect.
  EXPECT_EQ(saved, *now);

  // The window is shut down and destroyed before a new one starts from the same folder. The rules
  // come back from the saved file.
  window_->Shutdown();
  window_.reset();
  Start();
  EXPECT_EQ(*window_->chatOptions().GetRules(), saved);
  d = OpenDialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->findChild<QLineEdit*>(Q("welcomeTemplate"))->text(), Q("欢迎 {昵称} 光临"));
  EXPECT_EQ(d->findChild<QTableWidget*>(Q("keywordTable"))->rowCount(), 1);
}

TEST_F(RulesInTheWindow, AFailedSaveIsToldInTheStatusBarAndTheActivityLog) {
  Start();
  mv::RulesDialog* d = OpenDialog();
  ASSERT_NE(d, nullptr);
  // A folder where the file should go: the file cannot be replaced.
  ASSERT_EQ(::mkdir((dir_.path() + "/rules.json").c_str(), 0755), 0);
  d->findChild<QLineEdit*>(Q("welcomeTemplate"))->setText(Q("欢迎 {昵称}!"));
  // Applied all the same.
  EXPECT_EQ(window_->chatOptions().GetRules()->templates.welcome, G("欢迎 {昵称}!"));
  // The failure is reported both in the status bar and in the activity log. Both are waited for
  // with PumpUntil, not checked at once.
  EXPECT_TRUE(PumpUntil([&] { return Status() == Q("规则未能保存"); })) << Status().toStdString();
  const std::string log = dir_.path() + "/marlinview-activity.log";
  EXPECT_TRUE(PumpUntil([&] { return ReadAll(log).find("规则未能保存") != std::string::npos; }));
}

TEST_F(RulesInTheWindow, ReopenedDialogShowsTheRulesInEffect) {
  Start();
  mv::RulesDialog* d = OpenDialog();
  ASSERT_NE(d, nullptr);
  d->findChild<QLineEdit*>(Q("robotTemplate"))->setText(Q("@ {昵称}：{回答}"));
  d->findChild<QLineEdit*>(Q("giftTemplate"))->setText(Q("{不对}"));
  d->close();
  // Reopening gives the same dialog, with the accepted robot template kept.
  EXPECT_EQ(OpenDialog(), d);
  EXPECT_EQ(d->findChild<QLineEdit*>(Q("robotTemplate"))->text(), Q("@ {昵称}：{回答}"));
  // The refused text is not kept over a close.
  EXPECT_EQ(d->findChild<QLineEdit*>(Q("giftTemplate"))->text(), Q("感谢 {昵称} 礼物"));
  EXPECT_TRUE(d->findChild<QLabel*>(Q("giftTemplateProblem"))->isHidden());
}

}  // namespace
