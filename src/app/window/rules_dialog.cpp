/*
 * Shows a non-modal editor for the chat rules on four tabs (templates, keyword replies, timed
 * messages, blocklists), with a sample preview and file import and export. The dialog keeps its
 * own copy, rules_. Each control's handler builds a changed copy and passes it to TryChange, which
 * runs CheckRules and refuses the change when a problem lies at or under that control's place.
 * Otherwise Accept stores the copy, calls the apply callback and redraws the preview. While
 * controls are filled from rules_, filling_ is set, so their change signals do not feed back into
 * TryChange.
 */
#include "app/window/rules_dialog.h"

#include <QAbstractItemDelegate>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <climits>

#include "app/shell/favorites.h"
#include "base/codepage.h"
#include "base/log.h"
#include "chat/rule_decider.h"

namespace mv {
namespace {

// Rule texts are GBK (Text). Q and G convert them through UTF-16 to and from Qt strings; U takes
// UTF-8 text such as the problem descriptions and the sample values.
QString Q(const Text& gbk) { return QString::fromStdU16String(GbkToUtf16(gbk)); }
Text G(const QString& text) { return Utf16ToGbk(text.toStdU16String()); }
QString U(const std::string& utf8) { return QString::fromUtf8(utf8); }

// The keyword table's columns.
enum KeywordColumn {
  // The column order matches the header labels set in BuildKeywordsPage, and kColumnCount sizes
  // the table.
  kColEnabled,
  kColMatch,
  kColPattern,
  kColIgnoreCase,
  kColReply,
  kColMinLevel,
  kColCooldown,
  kColumnCount
};

// Combo captions by index: MatchIndex and MatchFromIndex follow kMatchCaptions' order, and
// timedOrder_ uses index 1 for random and 0 for in turn.
const char* const kMatchCaptions[] = {"包含", "完全相同", "正则表达式"};
const char* const kOrderCaptions[] = {"轮流", "随机"};

// kContains, and any value outside the listed cases, maps to index 0.
int MatchIndex(MatchMode mode) {
  switch (mode) {
    case MatchMode::kExact:
      return 1;
    case MatchMode::kRegex:
      return 2;
    case MatchMode::kContains:
      break;
  }
  return 0;
}

// The inverse of MatchIndex; any index other than 1 or 2, such as -1 from an emptied combo, gives
// kContains.
MatchMode MatchFromIndex(int index) {
  return index == 1 ? MatchMode::kExact : index == 2 ? MatchMode::kRegex : MatchMode::kContains;
}

// The spin boxes hold int while the rule values arrive as int64_t, so a stored 5000000000 shows as
// INT_MAX (2147483647) and anything below INT_MIN shows as INT_MIN.
int ClampToInt(int64_t v) { return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : int(v); }

// Sets the object name and hands the widget back, so creating and naming a widget fit in one
// expression.
template <class W>
W* Named(W* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

// A red, word-wrapped label placed under a field, hidden until TryChange shows a refusal in it. It
// uses plain text, so a problem description is never read as markup.
QLabel* ProblemLabel(const char* name, QWidget* parent) {
  auto* label = Named(new QLabel(parent), name);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setStyleSheet(QStringLiteral("color: #c00000;"));
  label->setVisible(false);
  return label;
}

QSpinBox* NumberBox(const char* name, int low, int high, QWidget* parent) {
  auto* box = Named(new QSpinBox(parent), name);
  box->setRange(low, high);
  return box;
}

QPushButton* Button(const char* caption, const char* name, QWidget* parent) {
  return Named(new QPushButton(QString::fromUtf8(caption), parent), name);
}

// A label whose mnemonic moves the focus to `buddy`; named after it ("welcomeTemplateLabel").
QLabel* BuddyLabel(const char* caption, QWidget* buddy, QWidget* parent) {
  auto* label = new QLabel(QString::fromUtf8(caption), parent);
  label->setObjectName(buddy->objectName() + QStringLiteral("Label"));
  label->setBuddy(buddy);
  return label;
}

// Tints a refused control and records the state in a dynamic "refused" property. Clearing sets an
// empty style sheet, which also drops any other style set directly on the widget. A null widget is
// ignored.
void MarkRefused(QWidget* widget, bool refused) {
  if (!widget) return;
  widget->setProperty("refused", refused);
  widget->setStyleSheet(refused ? QStringLiteral("background-color: #ffe0e0;") : QString());
}

}  // namespace

// The dialog is non-modal, so the main window stays usable while it is open. ShowRules runs last
// because it fills, and then reads, every control built above.
RulesDialog::RulesDialog(const Rules& rules, ApplyFn apply, QWidget* parent)
    : QDialog(parent), apply_(std::move(apply)) {
  setObjectName(QStringLiteral("rulesDialog"));
  setWindowTitle(QStringLiteral("规则"));
  setModal(false);

  tabs_ = Named(new QTabWidget(this), "rulesTabs");
  tabs_->addTab(BuildTemplatesPage(), QStringLiteral("模板(&M)"));
  tabs_->addTab(BuildKeywordsPage(), QStringLiteral("关键词回复(&K)"));
  tabs_->addTab(BuildTimedPage(), QStringLiteral("定时消息(&T)"));
  tabs_->addTab(BuildBlocklistPage(), QStringLiteral("屏蔽(&B)"));

  preview_ = Named(new QPlainTextEdit(this), "rulesPreview");
  preview_->setReadOnly(true);
  // Room for every line (the sample, a blocked note, three templates, a keyword, a timed text)
  // in the CJK fonts, whose lines run taller than the font's own spacing.
  preview_->setFixedHeight(preview_->fontMetrics().lineSpacing() * 8 + 2 * preview_->frameWidth() +
                           2 * int(preview_->document()->documentMargin()) + 4);
  message_ = Named(new QLabel(this), "rulesMessage");
  message_->setTextFormat(Qt::PlainText);
  message_->setWordWrap(true);
  message_->setTextInteractionFlags(Qt::TextSelectableByMouse);

  auto* importButton = Button("导入…(&I)", "rulesImport", this);
  auto* exportButton = Button("导出…(&X)", "rulesExport", this);
  auto* closeButton = Button("关闭", "rulesClose", this);
  // autoDefault is off on every button, so pressing Enter in a line edit does not trigger import,
  // export or close.
  closeButton->setAutoDefault(false);
  importButton->setAutoDefault(false);
  exportButton->setAutoDefault(false);
  connect(importButton, &QPushButton::clicked, this, &RulesDialog::ImportClicked);
  connect(exportButton, &QPushButton::clicked, this, &RulesDialog::ExportClicked);
  // Closing commits nothing, because every accepted edit already reached apply_ when it was made.
  connect(closeButton, &QPushButton::clicked, this, &QDialog::close);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(importButton);
  buttons->addWidget(exportButton);
  buttons->addStretch(1);
  buttons->addWidget(closeButton);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_, 1);
  layout->addWidget(
      Named(new QLabel(QStringLiteral("预览（示例观众）"), this), "rulesPreviewLabel"));
  layout->addWidget(preview_);
  layout->addWidget(message_);
  layout->addLayout(buttons);
  resize(720, 600);

  ShowRules(rules);
}

RulesDialog::~RulesDialog() = default;

// ---- Pages ----

QWidget* RulesDialog::BuildTemplatesPage() {
  auto* page = Named(new QWidget, "templatesPage");
  auto* form = new QFormLayout;
  // One row per template: the member pointers to fill in, the object names, the caption, the place
  // CheckRules reports problems under, and the ReplyTemplates member the field edits.
  const struct {
    QLineEdit** edit;
    QLabel** problem;
    const char* name;
    const char* problemName;
    const char* caption;
    const char* place;
    Text ReplyTemplates::*field;
  } fields[] = {
      {&welcome_, &welcomeProblem_, "welcomeTemplate", "welcomeTemplateProblem", "进房欢迎(&W)",
       "templates.welcome", &ReplyTemplates::welcome},
      {&gift_, &giftProblem_, "giftTemplate", "giftTemplateProblem", "礼物感谢(&G)",
       "templates.gift", &ReplyTemplates::gift},
      {&robot_, &robotProblem_, "robotTemplate", "robotTemplateProblem", "机器人回答(&R)",
       "templates.robot", &ReplyTemplates::robot},
  };
  for (const auto& f : fields) {
    // The dialog's members are set through the table's pointers, so welcome_, gift_, robot_ and
    // their problem labels all exist once the loop ends.
    QLineEdit* edit = *f.edit = Named(new QLineEdit(page), f.name);
    QLabel* problem = *f.problem = ProblemLabel(f.problemName, page);
    form->addRow(BuddyLabel(f.caption, edit, page), edit);
    // A row with an empty caption puts the problem label under its field in the value column.
    form->addRow(QString(), problem);
    // place and member are copied out of the table, which is local to this function, so the lambda
    // captures them by value.
    const std::string place = f.place;
    const auto member = f.field;
    connect(edit, &QLineEdit::textChanged, this, [this, edit, problem, place, member] {
      // The handler is ignored while ShowRules fills the fields. Otherwise the text, converted to
      // GBK, is tried at its place, for example "templates.gift". When refused, the text stays in
      // the field and is tinted, while rules_ keeps the last accepted template.
      if (filling_) return;
      const Text text = G(edit->text());
      const bool taken = TryChange(
          place, [&](Rules& r) { r.templates.*member = text; }, problem);
      MarkRefused(edit, !taken);
    });
  }
  auto* fieldsNote = new QLabel(
      QStringLiteral("可用字段：{昵称} {等级} {礼物} {数量} {回答}（{回答} 是机器人的回答）。"
                     "昵称发出时前后加 ※。"),
      page);
  fieldsNote->setObjectName(QStringLiteral("templateFieldsNote"));
  fieldsNote->setWordWrap(true);
  auto* layout = new QVBoxLayout(page);
  layout->addLayout(form);
  layout->addWidget(fieldsNote);
  layout->addStretch(1);
  return page;
}

QWidget* RulesDialog::BuildKeywordsPage() {
  auto* page = Named(new QWidget, "keywordsPage");
  // Rows are read-only (NoEditTriggers). A keyword rule changes only through the editor beneath,
  // one selected row at a time.
  keywordTable_ = Named(new QTableWidget(0, kColumnCount, page), "keywordTable");
  keywordTable_->setHorizontalHeaderLabels({QStringLiteral("启用"), QStringLiteral("匹配"),
                                            QStringLiteral("关键词"), QStringLiteral("忽略大小写"),
                                            QStringLiteral("回复"), QStringLiteral("最低等级"),
                                            QStringLiteral("冷却(秒)")});
  keywordTable_->setSelectionBehavior(QAbstractItemView::SelectRows);
  keywordTable_->setSelectionMode(QAbstractItemView::SingleSelection);
  keywordTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  keywordTable_->verticalHeader()->setVisible(false);
  keywordTable_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  keywordTable_->horizontalHeader()->setSectionResizeMode(kColPattern, QHeaderView::Stretch);
  keywordTable_->horizontalHeader()->setSectionResizeMode(kColReply, QHeaderView::Stretch);
  // A new selection loads its rule into the editor; the preview then shows that rule's reply.
  connect(keywordTable_, &QTableWidget::itemSelectionChanged, this, [this] {
    LoadKeywordEditor();
    UpdatePreview();
  });

  auto* add = Button("添加(&A)", "keywordAdd", page);
  auto* up = Button("上移(&U)", "keywordUp", page);
  auto* down = Button("下移(&N)", "keywordDown", page);
  auto* remove = Button("删除(&D)", "keywordDelete", page);
  connect(add, &QPushButton::clicked, this, &RulesDialog::AddKeyword);
  connect(up, &QPushButton::clicked, this, [this] { MoveKeyword(-1); });
  connect(down, &QPushButton::clicked, this, [this] { MoveKeyword(1); });
  connect(remove, &QPushButton::clicked, this, &RulesDialog::DeleteKeyword);
  auto* side = new QVBoxLayout;
  for (QPushButton* b : {add, up, down, remove}) {
    b->setAutoDefault(false);
    side->addWidget(b);
  }
  side->addStretch(1);

  // The editor is enabled only while a row is selected (see LoadKeywordEditor).
  keywordEditor_ = Named(new QWidget(page), "keywordEditor");
  keywordMatch_ = Named(new QComboBox(keywordEditor_), "keywordMatch");
  for (const char* caption : kMatchCaptions) keywordMatch_->addItem(QString::fromUtf8(caption));
  keywordPattern_ = Named(new QLineEdit(keywordEditor_), "keywordPattern");
  keywordIgnoreCase_ =
      Named(new QCheckBox(QStringLiteral("忽略大小写(&Y)"), keywordEditor_), "keywordIgnoreCase");
  keywordReply_ = Named(new QLineEdit(keywordEditor_), "keywordReply");
  // Minimum level and cooldown accept 0 through INT_MAX; CheckRules decides whether a value is
  // kept.
  keywordMinLevel_ = NumberBox("keywordMinLevel", 0, INT_MAX, keywordEditor_);
  keywordCooldown_ = NumberBox("keywordCooldown", 0, INT_MAX, keywordEditor_);
  keywordEnabled_ =
      Named(new QCheckBox(QStringLiteral("启用(&E)"), keywordEditor_), "keywordEnabled");
  keywordPatternProblem_ = ProblemLabel("keywordPatternProblem", keywordEditor_);
  keywordReplyProblem_ = ProblemLabel("keywordReplyProblem", keywordEditor_);

  auto* grid = new QGridLayout(keywordEditor_);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->addWidget(BuddyLabel("匹配方式(&H)", keywordMatch_, keywordEditor_), 0, 0);
  grid->addWidget(keywordMatch_, 0, 1);
  grid->addWidget(keywordIgnoreCase_, 0, 2);
  grid->addWidget(keywordEnabled_, 0, 3);
  grid->addWidget(BuddyLabel("关键词(&P)", keywordPattern_, keywordEditor_), 1, 0);
  grid->addWidget(keywordPattern_, 1, 1, 1, 3);
  grid->addWidget(keywordPatternProblem_, 2, 1, 1, 3);
  grid->addWidget(BuddyLabel("回复(&R)", keywordReply_, keywordEditor_), 3, 0);
  grid->addWidget(keywordReply_, 3, 1, 1, 3);
  grid->addWidget(keywordReplyProblem_, 4, 1, 1, 3);
  grid->addWidget(BuddyLabel("最低等级(&L)", keywordMinLevel_, keywordEditor_), 5, 0);
  grid->addWidget(keywordMinLevel_, 5, 1);
  grid->addWidget(BuddyLabel("冷却秒数(&O)", keywordCooldown_, keywordEditor_), 5, 2);
  grid->addWidget(keywordCooldown_, 5, 3);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);

  // Match mode, pattern and ignore-case report under the pattern's problem label, and the reply
  // has its own label. Minimum level, cooldown and enabled pass no label, so their refusals are
  // silent and leave no tint.
  connect(keywordMatch_, &QComboBox::currentIndexChanged, this, [this](int index) {
    EditKeyword(
        "match", [&](KeywordRule& r) { r.match = MatchFromIndex(index); }, keywordPatternProblem_);
  });
  connect(keywordPattern_, &QLineEdit::textChanged, this, [this](const QString& text) {
    EditKeyword(
        "pattern", [&](KeywordRule& r) { r.pattern = G(text); }, keywordPatternProblem_);
  });
  connect(keywordIgnoreCase_, &QCheckBox::toggled, this, [this](bool on) {
    EditKeyword(
        "ignoreCase", [&](KeywordRule& r) { r.ignoreCase = on; }, keywordPatternProblem_);
  });
  connect(keywordReply_, &QLineEdit::textChanged, this, [this](const QString& text) {
    EditKeyword(
        "reply", [&](KeywordRule& r) { r.reply = G(text); }, keywordReplyProblem_);
  });
  connect(keywordMinLevel_, &QSpinBox::valueChanged, this, [this](int v) {
    EditKeyword(
        "minLevel", [&](KeywordRule& r) { r.minLevel = v; }, nullptr);
  });
  connect(keywordCooldown_, &QSpinBox::valueChanged, this, [this](int v) {
    EditKeyword(
        "cooldownSeconds", [&](KeywordRule& r) { r.cooldownSeconds = v; }, nullptr);
  });
  connect(keywordEnabled_, &QCheckBox::toggled, this, [this](bool on) {
    EditKeyword(
        "enabled", [&](KeywordRule& r) { r.enabled = on; }, nullptr);
  });

  auto* top = new QHBoxLayout;
  top->addWidget(keywordTable_, 1);
  top->addLayout(side);
  auto* layout = new QVBoxLayout(page);
  layout->addLayout(top, 1);
  layout->addWidget(keywordEditor_);
  return page;
}

QWidget* RulesDialog::BuildTimedPage() {
  auto* page = Named(new QWidget, "timedPage");
  timedEnabled_ = Named(new QCheckBox(QStringLiteral("开启定时消息(&E)"), page), "timedEnabled");
  // The interval is in minutes, 0 through INT_MAX; the spin box range alone does not make a value
  // acceptable.
  timedInterval_ = NumberBox("timedInterval", 0, INT_MAX, page);
  timedInterval_->setSuffix(QStringLiteral(" 分钟"));
  timedIntervalProblem_ = ProblemLabel("timedIntervalProblem", page);
  timedOrder_ = Named(new QComboBox(page), "timedOrder");
  for (const char* caption : kOrderCaptions) timedOrder_->addItem(QString::fromUtf8(caption));
  timedTexts_ = Named(new QListWidget(page), "timedTexts");

  // The switch and the order pass no problem label, so a refusal of either leaves no mark on the
  // page.
  connect(timedEnabled_, &QCheckBox::toggled, this, [this](bool on) {
    if (!filling_)
      TryChange(
          "timed.enabled", [&](Rules& r) { r.timed.enabled = on; }, nullptr);
  });
  // A refused interval tints the box and shows the reason, but the box keeps the typed value while
  // rules_ keeps the previous one.
  connect(timedInterval_, &QSpinBox::valueChanged, this, [this](int v) {
    if (filling_) return;
    MarkRefused(timedInterval_,
                !TryChange(
                    "timed.intervalMinutes", [&](Rules& r) { r.timed.intervalMinutes = v; },
                    timedIntervalProblem_));
  });
  // Index 1 means random and any other index means in turn, mirroring how ShowRules sets the
  // combo.
  connect(timedOrder_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (filling_) return;
    TryChange(
        "timed.order",
        [&](Rules& r) { r.timed.order = index == 1 ? TimedOrder::kRandom : TimedOrder::kInTurn; },
        nullptr);
  });

  auto* form = new QFormLayout;
  form->addRow(timedEnabled_);
  form->addRow(BuddyLabel("间隔(&V)", timedInterval_, page), timedInterval_);
  form->addRow(QString(), timedIntervalProblem_);
  form->addRow(BuddyLabel("顺序(&S)", timedOrder_, page), timedOrder_);

  auto* side = new QVBoxLayout;
  // Each action is a std::function copied into its connection, so the table may end with this
  // function.
  const struct {
    const char* caption;
    const char* name;
    std::function<void()> act;
  } buttons[] = {
      {"添加(&A)", "timedAdd", [this] { AddListItem(timedTexts_); }},
      {"上移(&U)", "timedUp", [this] { MoveListItem(timedTexts_, -1); }},
      {"下移(&N)", "timedDown", [this] { MoveListItem(timedTexts_, 1); }},
      {"删除(&D)", "timedDelete", [this] { DeleteListItem(timedTexts_); }},
  };
  for (const auto& b : buttons) {
    QPushButton* button = Button(b.caption, b.name, page);
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, b.act);
    side->addWidget(button);
  }
  side->addStretch(1);
  auto* listRow = new QHBoxLayout;
  listRow->addWidget(timedTexts_, 1);
  listRow->addLayout(side);

  auto* layout = new QVBoxLayout(page);
  layout->addLayout(form);
  layout->addWidget(
      Named(new QLabel(QStringLiteral("消息（原样发出，双击修改）"), page), "timedTextsLabel"));
  layout->addLayout(listRow, 1);
  return page;
}

QWidget* RulesDialog::BuildBlocklistPage() {
  auto* page = Named(new QWidget, "blocklistPage");
  blockedNicknames_ = Named(new QListWidget(page), "blockedNicknames");
  blockedWords_ = Named(new QListWidget(page), "blockedWords");
  // The cap on automatic posts per minute, 0 through INT_MAX.
  maxPosts_ = NumberBox("maxPostsPerMinute", 0, INT_MAX, page);
  maxPostsProblem_ = ProblemLabel("maxPostsPerMinuteProblem", page);
  connect(maxPosts_, &QSpinBox::valueChanged, this, [this](int v) {
    if (filling_) return;
    MarkRefused(maxPosts_, !TryChange(
                               "maxPostsPerMinute", [&](Rules& r) { r.maxPostsPerMinute = v; },
                               maxPostsProblem_));
  });

  // One column per list: caption, list, buttons.
  const auto column = [&](QListWidget* list, const char* caption, const char* prefix,
                          const char* addCaption, bool mnemonics) {
    // Builds the caption, the list and a row of add, up, down and delete buttons, all named from
    // the prefix: "blockedWords" gives blockedWordsLabel, blockedWordsAdd, blockedWordsUp and so
    // on.
    auto* box = new QVBoxLayout;
    const std::string p = prefix;
    box->addWidget(Named(new QLabel(QString::fromUtf8(caption), page), (p + "Label").c_str()));
    box->addWidget(list, 1);
    auto* row = new QHBoxLayout;
    const struct {
      const char* caption;
      std::string name;
      std::function<void()> act;
    } buttons[] = {
        {addCaption, p + "Add", [this, list] { AddListItem(list); }},
        {mnemonics ? "上移(&U)" : "上移", p + "Up", [this, list] { MoveListItem(list, -1); }},
        {mnemonics ? "下移(&N)" : "下移", p + "Down", [this, list] { MoveListItem(list, 1); }},
        {mnemonics ? "删除(&D)" : "删除", p + "Delete", [this, list] { DeleteListItem(list); }},
    };
    for (const auto& b : buttons) {
      QPushButton* button = Button(b.caption, b.name.c_str(), page);
      button->setAutoDefault(false);
      connect(button, &QPushButton::clicked, this, b.act);
      row->addWidget(button);
    }
    box->addLayout(row);
    return box;
  };
  auto* lists = new QHBoxLayout;
  lists->addLayout(column(blockedNicknames_, "不欢迎、不感谢、不回答的昵称（完全相同）",
                          "blockedNicknames", "添加昵称(&A)", true),
                   1);
  // The second column passes mnemonics false, so on this shared page &U, &N and &D belong only to
  // the first column's buttons; each add button keeps a mnemonic of its own.
  lists->addLayout(
      column(blockedWords_, "自动消息不能含有的词语", "blockedWords", "添加词语(&W)", false), 1);

  auto* capRow = new QHBoxLayout;
  capRow->addWidget(BuddyLabel("每分钟最多自动发出(&P)", maxPosts_, page));
  capRow->addWidget(maxPosts_);
  capRow->addWidget(Named(new QLabel(QStringLiteral("条"), page), "maxPostsPerMinuteUnit"));
  capRow->addStretch(1);

  auto* layout = new QVBoxLayout(page);
  layout->addLayout(lists, 1);
  layout->addLayout(capRow);
  layout->addWidget(maxPostsProblem_);
  return page;
}

// ---- Showing and taking changes ----

void RulesDialog::ShowRules(const Rules& rules) {
  // filling_ stays set until every control holds the new values, so none of their change signals
  // reaches TryChange. rules_ is set first because FillKeywordTable reads it.
  filling_ = true;
  rules_ = rules;
  welcome_->setText(Q(rules_.templates.welcome));
  gift_->setText(Q(rules_.templates.gift));
  robot_->setText(Q(rules_.templates.robot));
  FillKeywordTable();
  timedEnabled_->setChecked(rules_.timed.enabled);
  timedInterval_->setValue(ClampToInt(rules_.timed.intervalMinutes));
  timedOrder_->setCurrentIndex(rules_.timed.order == TimedOrder::kRandom ? 1 : 0);
  FillList(timedTexts_, rules_.timed.texts);
  FillList(blockedNicknames_, rules_.blockedNicknames);
  FillList(blockedWords_, rules_.blockedWords);
  maxPosts_->setValue(ClampToInt(rules_.maxPostsPerMinute));
  // Problems and tints from earlier edits belong to the rules being replaced, so all of them are
  // cleared.
  for (QLabel* problem : {welcomeProblem_, giftProblem_, robotProblem_, keywordPatternProblem_,
                          keywordReplyProblem_, timedIntervalProblem_, maxPostsProblem_}) {
    problem->clear();
    problem->setVisible(false);
  }
  for (QWidget* w : std::initializer_list<QWidget*>{welcome_, gift_, robot_, keywordPattern_,
                                                    keywordReply_, timedInterval_, maxPosts_})
    MarkRefused(w, false);
  // filling_ is cleared before row 0 is selected, so the selection signal reloads the editor and
  // the preview. The explicit calls below cover an empty table, or a row 0 that was already
  // selected, where no signal fires.
  filling_ = false;
  if (keywordTable_->rowCount() > 0) keywordTable_->selectRow(0);
  LoadKeywordEditor();
  UpdatePreview();
}

// Returns whether `change` was accepted. The whole changed copy is checked, but only problems at
// `place` or below it count. For place "keywords[2]", a problem at "keywords[2].pattern" refuses
// the change, while one at "keywords[20].pattern" or "templates.gift" does not. The first problem
// that counts is logged and shown in `problem` when one is given, and rules_ is left untouched.
bool RulesDialog::TryChange(const std::string& place, const std::function<void(Rules&)>& change,
                            QLabel* problem) {
  Rules next = rules_;
  change(next);
  for (const RulesProblem& p : CheckRules(next)) {
    // rfind(x, 0) == 0 tests whether p.place starts with place followed by a dot.
    if (p.place != place && p.place.rfind(place + ".", 0) != 0) continue;
    MV_LOG_INFO(log::kApp) << "rules: refused " << DescribeProblem(p);
    if (problem) {
      problem->setText(QStringLiteral("不接受：") + U(DescribeProblem(p)));
      problem->setVisible(true);
    }
    return false;
  }
  // Acceptance hides the label of any earlier refusal at this place.
  if (problem) {
    problem->clear();
    problem->setVisible(false);
  }
  Accept(std::move(next));
  return true;
}

// A result equal to rules_, such as a text typed back to its accepted value, does nothing: apply_
// is not called and the preview is not redrawn. Otherwise apply_ receives the stored rules_ before
// the preview is redrawn.
void RulesDialog::Accept(Rules next) {
  if (next == rules_) return;
  rules_ = std::move(next);
  if (apply_) apply_(rules_);
  UpdatePreview();
}

// ---- Keyword replies ----

void RulesDialog::FillKeywordTable() {
  // Saves and restores the caller's filling_, so the call nests inside ShowRules. setRowCount
  // keeps the existing rows' items, which FillKeywordRow reuses and retexts; items are created
  // only for new rows.
  const bool wasFilling = filling_;
  filling_ = true;
  keywordTable_->setRowCount(int(rules_.keywords.size()));
  for (int row = 0; row < keywordTable_->rowCount(); ++row) FillKeywordRow(row);
  filling_ = wasFilling;
}

void RulesDialog::FillKeywordRow(int row) {
  const KeywordRule& rule = rules_.keywords[size_t(row)];
  // An item is created the first time its cell is set and only retexted afterwards.
  const auto set = [&](int column, const QString& text) {
    QTableWidgetItem* item = keywordTable_->item(row, column);
    if (!item) {
      item = new QTableWidgetItem;
      keywordTable_->setItem(row, column, item);
    }
    item->setText(text);
  };
  const QString yes = QStringLiteral("是"), no = QStringLiteral("否");
  set(kColEnabled, rule.enabled ? yes : no);
  set(kColMatch, QString::fromUtf8(kMatchCaptions[MatchIndex(rule.match)]));
  set(kColPattern, Q(rule.pattern));
  set(kColIgnoreCase, rule.ignoreCase ? yes : no);
  set(kColReply, Q(rule.reply));
  set(kColMinLevel, QString::number(rule.minLevel));
  set(kColCooldown, QString::number(rule.cooldownSeconds));
}

// Returns the row of the first selected item (selection is one row at a time), or -1 when nothing
// is selected or the row lies beyond rules_.keywords.
int RulesDialog::SelectedKeyword() const {
  const QList<QTableWidgetItem*> items = keywordTable_->selectedItems();
  if (items.isEmpty()) return -1;
  const int row = items.front()->row();
  return row >= 0 && size_t(row) < rules_.keywords.size() ? row : -1;
}

// Fills the editor from the selected rule. With no selection it shows a default KeywordRule and is
// disabled. filling_ keeps these setters from calling EditKeyword, and the previous row's refusal
// marks are cleared.
void RulesDialog::LoadKeywordEditor() {
  const int row = SelectedKeyword();
  const bool wasFilling = filling_;
  filling_ = true;
  keywordEditor_->setEnabled(row >= 0);
  const KeywordRule rule = row >= 0 ? rules_.keywords[size_t(row)] : KeywordRule{};
  keywordMatch_->setCurrentIndex(MatchIndex(rule.match));
  keywordPattern_->setText(Q(rule.pattern));
  keywordIgnoreCase_->setChecked(rule.ignoreCase);
  keywordReply_->setText(Q(rule.reply));
  keywordMinLevel_->setValue(ClampToInt(rule.minLevel));
  keywordCooldown_->setValue(ClampToInt(rule.cooldownSeconds));
  keywordEnabled_->setChecked(rule.enabled);
  for (QLabel* problem : {keywordPatternProblem_, keywordReplyProblem_}) {
    problem->clear();
    problem->setVisible(false);
  }
  MarkRefused(keywordPattern_, false);
  MarkRefused(keywordReply_, false);
  filling_ = wasFilling;
}

// Applies `change` to the selected rule at place "keywords[N]", so a problem anywhere in that rule
// refuses the change. Only a call with a label tints a field: the reply field for "reply", and the
// pattern field for every other field name. On acceptance, only that row of the table is
// rewritten.
void RulesDialog::EditKeyword(const char* field, const std::function<void(KeywordRule&)>& change,
                              QLabel* problem) {
  if (filling_) return;
  const int row = SelectedKeyword();
  if (row < 0) return;
  const std::string place = "keywords[" + std::to_string(row) + "]";
  const bool taken = TryChange(
      place, [&](Rules& r) { change(r.keywords[size_t(row)]); }, problem);
  QWidget* edited = std::string_view(field) == "reply" ? static_cast<QWidget*>(keywordReply_)
                                                       : static_cast<QWidget*>(keywordPattern_);
  if (problem) MarkRefused(edited, !taken);
  if (!taken) return;
  const bool wasFilling = filling_;
  filling_ = true;
  // The row is rewritten under filling_, like the other table fills; the selection and the editor
  // stay as they are.
  FillKeywordRow(row);
  filling_ = wasFilling;
}

void RulesDialog::AddKeyword() {
  // A new rule starts switched off, so that it answers nobody while it is being written.
  KeywordRule rule;
  // A placeholder pattern and a reply that starts with the nickname field, both UTF-8 literals
  // converted to GBK.
  rule.pattern = Utf8ToGbk("关键词");
  rule.reply = Utf8ToGbk("{昵称} ");
  rule.enabled = false;
  // The table is refilled from rules_ whatever TryChange decided, and its last row is selected,
  // which loads the editor through the selection signal. Focusing the pattern with its text
  // selected lets typing replace the placeholder.
  TryChange(
      "keywords", [&](Rules& r) { r.keywords.push_back(rule); }, nullptr);
  FillKeywordTable();
  keywordTable_->selectRow(keywordTable_->rowCount() - 1);
  keywordPattern_->setFocus();
  keywordPattern_->selectAll();
}

void RulesDialog::MoveKeyword(int by) {
  const int row = SelectedKeyword();
  const int to = row + by;
  // Nothing happens with no selection or a target outside the list. With three rules, row 2 and by
  // +1 give a target of 3, which stops here.
  if (row < 0 || to < 0 || size_t(to) >= rules_.keywords.size()) return;
  TryChange(
      "keywords", [&](Rules& r) { std::swap(r.keywords[size_t(row)], r.keywords[size_t(to)]); },
      nullptr);
  // After the swap the table is rebuilt, and the moved rule stays selected at its new row.
  FillKeywordTable();
  keywordTable_->selectRow(to);
}

void RulesDialog::DeleteKeyword() {
  const int row = SelectedKeyword();
  if (row < 0) return;
  TryChange(
      "keywords", [&](Rules& r) { r.keywords.erase(r.keywords.begin() + row); }, nullptr);
  // The same index is selected again, or the last row when the deleted one was last: deleting row
  // 2 of three selects row 1.
  FillKeywordTable();
  if (keywordTable_->rowCount() > 0)
    keywordTable_->selectRow(std::min(row, keywordTable_->rowCount() - 1));
  // These reloads are explicit because the selection may not change (a later rule slides into the
  // deleted row's place) or the table may be empty; in either case no selection signal fires.
  LoadKeywordEditor();
  UpdatePreview();
}

// ---- Lists of texts ----

std::vector<Text>* RulesDialog::ListTexts(Rules& rules, QListWidget* list) const {
  // Any list other than the timed texts and the nicknames is taken as the blocked words.
  if (list == timedTexts_) return &rules.timed.texts;
  if (list == blockedNicknames_) return &rules.blockedNicknames;
  return &rules.blockedWords;
}

void RulesDialog::FillList(QListWidget* list, const std::vector<Text>& texts) {
  const bool wasFilling = filling_;
  filling_ = true;
  // Items can be edited in place by double-click, as the timed page's caption tells the user.
  list->clear();
  for (const Text& text : texts) {
    auto* item = new QListWidgetItem(Q(text), list);
    item->setFlags(item->flags() | Qt::ItemIsEditable);
  }
  // ShowRules calls this on every fill, including after an import, so the signals are connected
  // only once per list. A dynamic "wired" property marks a list that is already connected.
  if (!list->property("wired").toBool()) {
    list->setProperty("wired", true);
    connect(list, &QListWidget::itemChanged, this, [this, list] { ListChanged(list); });
    // Moving between timed texts changes which one the preview shows.
    connect(list, &QListWidget::currentRowChanged, this, [this] { UpdatePreview(); });
    // An item left empty when its editor closes goes away.
    connect(list->itemDelegate(), &QAbstractItemDelegate::closeEditor, this, [this, list] {
      // The scan is deferred to the event loop, so it sees the list after the editor has closed.
      // It walks backwards, so taking an item does not shift the ones not yet visited.
      QTimer::singleShot(0, this, [this, list] {
        bool removed = false;
        for (int i = list->count() - 1; i >= 0; --i) {
          QListWidgetItem* item = list->item(i);
          // (an entry added meanwhile, still being written, stays)
          if (item->text().trimmed().isEmpty() && !list->indexWidget(list->indexFromItem(item))) {
            delete list->takeItem(i);
            removed = true;
          }
        }
        // Only a removal is reported here; an edit that leaves text in the item reaches
        // ListChanged through itemChanged.
        if (removed) ListChanged(list);
      });
    });
  }
  filling_ = wasFilling;
}

void RulesDialog::ListChanged(QListWidget* list) {
  // Blank or whitespace-only entries are left out, so an added item that is still empty never
  // enters the rules: the list ["hi", "  "] gives ["hi"].
  if (filling_) return;
  std::vector<Text> texts;
  for (int i = 0; i < list->count(); ++i) {
    const QString text = list->item(i)->text();
    if (!text.trimmed().isEmpty()) texts.push_back(G(text));
  }
  Rules next = rules_;
  *ListTexts(next, list) = std::move(texts);
  // The places as CheckRules names them; they decide which problems refuse the new list.
  const std::string place = list == timedTexts_         ? "timed.texts"
                            : list == blockedNicknames_ ? "blockedNicknames"
                                                        : "blockedWords";
  TryChange(
      place, [&](Rules& r) { r = next; }, nullptr);
}

// setFlags on an item already in the list reports an item change, so it runs under filling_ to
// keep the blank item out of ListChanged. The editor is then opened on the item.
void RulesDialog::AddListItem(QListWidget* list) {
  const bool wasFilling = filling_;
  filling_ = true;
  auto* item = new QListWidgetItem(QString(), list);
  item->setFlags(item->flags() | Qt::ItemIsEditable);
  filling_ = wasFilling;
  list->setCurrentItem(item);
  list->setFocus();
  list->editItem(item);
}

// Taking and reinserting the item are silenced by filling_, and ListChanged then reports the new
// order once. Row 0 with by -1 does nothing.
void RulesDialog::MoveListItem(QListWidget* list, int by) {
  const int row = list->currentRow();
  const int to = row + by;
  if (row < 0 || to < 0 || to >= list->count()) return;
  const bool wasFilling = filling_;
  filling_ = true;
  QListWidgetItem* item = list->takeItem(row);
  list->insertItem(to, item);
  filling_ = wasFilling;
  list->setCurrentRow(to);
  ListChanged(list);
}

// The item is deleted before ListChanged reads the remaining ones, so the new list no longer holds
// it.
void RulesDialog::DeleteListItem(QListWidget* list) {
  const int row = list->currentRow();
  if (row < 0) return;
  delete list->takeItem(row);
  ListChanged(list);
}

// ---- Preview ----

void RulesDialog::UpdatePreview() {
  // Selection signals connected while the tabs are being built can fire before preview_ exists.
  if (!preview_) return;
  TemplateFields fields;
  fields.nickname = Utf8ToGbk(kSampleNicknameUtf8);
  fields.level = Utf8ToGbk(kSampleLevelUtf8);
  fields.gift = Utf8ToGbk(kSampleGiftUtf8);
  fields.count = Utf8ToGbk(kSampleCountUtf8);
  // Everything is previewed from rules_, the accepted rules, so a field with a refused edit still
  // previews its last accepted value.
  const RuleDecider decider(rules_);
  bool blocked = false;
  // A blocked nickname must equal the sample nickname exactly. The lines below are rendered either
  // way.
  for (const Text& n : rules_.blockedNicknames) blocked = blocked || n == fields.nickname;

  QStringList lines;
  lines << QStringLiteral("示例观众：%1，%2 级，送出 %3 ×%4；机器人的回答：%5")
               .arg(U(kSampleNicknameUtf8), U(kSampleLevelUtf8), U(kSampleGiftUtf8),
                    U(kSampleCountUtf8), U(kSampleAnswerUtf8));
  if (blocked)
    lines << QStringLiteral("（%1 在屏蔽的昵称里：不欢迎、不感谢、不回答）")
                 .arg(U(kSampleNicknameUtf8));
  // Only a blocked-word verdict from CheckOutgoing is noted on a line; other verdicts add nothing.
  const auto line = [&](const QString& caption, const Text& message) {
    QString text = caption + QStringLiteral("：") + Q(message);
    const Decision d = decider.CheckOutgoing(message, 0);
    if (d.verdict == Verdict::kBlockedWord)
      text += QStringLiteral("（含屏蔽词“%1”，不会发出）").arg(Q(d.blockedWord));
    lines << text;
  };
  line(QStringLiteral("进房欢迎"), RenderTemplate(rules_.templates.welcome, fields));
  line(QStringLiteral("礼物感谢"), RenderTemplate(rules_.templates.gift, fields));
  // Only the robot template gets the answer field filled in.
  TemplateFields robotFields = fields;
  robotFields.answer = Utf8ToGbk(kSampleAnswerUtf8);
  line(QStringLiteral("机器人回答"), RenderTemplate(rules_.templates.robot, robotFields));
  // The keyword line uses the selected rule, numbered from 1 for display, so row 0 shows as 第 1 条.
  const int row = SelectedKeyword();
  if (row >= 0) {
    line(QStringLiteral("关键词回复（第 %1 条）").arg(row + 1),
         RenderTemplate(rules_.keywords[size_t(row)].reply, fields));
  }
  if (!rules_.timed.texts.empty()) {
    // The timed line shows the current list row, or the first text when no row is current:
    // currentRow -1 gives index 0.
    const int t = timedTexts_->currentRow();
    const size_t at = t >= 0 && size_t(t) < rules_.timed.texts.size() ? size_t(t) : 0;
    line(QStringLiteral("定时消息"), rules_.timed.texts[at]);
  }
  preview_->setPlainText(lines.join(QLatin1Char('\n')));
}

QString RulesDialog::PreviewText() const { return preview_->toPlainText(); }

// ---- Import and export ----

void RulesDialog::SetMessage(const QString& text, bool trouble) {
  message_->setText(text);
  message_->setStyleSheet(trouble ? QStringLiteral("color: #c00000;") : QString());
}

QString RulesDialog::MessageText() const { return message_->text(); }

// Any parse problem refuses the whole file. The message lists every problem, the log only the
// first, and rules_ stays unchanged.
bool RulesDialog::ImportFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    SetMessage(QStringLiteral("导入被拒绝：无法读取 %1（%2）").arg(path, file.errorString()), true);
    return false;
  }
  const QByteArray bytes = file.readAll();
  Rules imported;
  const std::vector<RulesProblem> problems =
      ParseRules(std::string_view(bytes.constData(), size_t(bytes.size())), imported);
  if (!problems.empty()) {
    QStringList lines;
    lines << QStringLiteral("导入被拒绝：%1 有 %2 个问题").arg(path).arg(problems.size());
    for (const RulesProblem& p : problems) lines << U(DescribeProblem(p));
    SetMessage(lines.join(QLatin1Char('\n')), true);
    MV_LOG_INFO(log::kApp) << "rules import refused: " << path.toStdString() << ": "
                           << DescribeProblem(problems.front());
    return false;
  }
  // Shown as imported (refusals cleared), then taken as a change.
  Rules previous = rules_;
  ShowRules(imported);
  // ShowRules set rules_ to the imported rules. Putting the previous ones back makes Accept see a
  // difference and call apply_, unless the import equals the rules already in effect.
  rules_ = std::move(previous);
  Accept(std::move(imported));
  SetMessage(QStringLiteral("已导入 %1").arg(path), false);
  return true;
}

bool RulesDialog::ExportFile(const QString& path) {
  // Exports rules_, the accepted rules, not any refused text still shown in a field.
  if (!WriteFileAtomically(path.toStdString(), SerializeRules(rules_))) {
    SetMessage(QStringLiteral("导出失败：无法写入 %1").arg(path), true);
    MV_LOG_WARNING(log::kApp) << "rules export to " << path.toStdString() << " failed";
    return false;
  }
  SetMessage(QStringLiteral("已导出到 %1").arg(path), false);
  return true;
}

void RulesDialog::ImportClicked() {
  const QString path = QFileDialog::getOpenFileName(
      this, QStringLiteral("导入规则"), QString(),
      QStringLiteral("规则文件 (*.json);;所有文件 (*)"), nullptr, QFileDialog::DontUseNativeDialog);
  // An empty path means the file dialog was cancelled, so nothing is imported.
  if (!path.isEmpty()) ImportFile(path);
}

void RulesDialog::ExportClicked() {
  const QString path = QFileDialog::getSaveFileName(
      this, QStringLiteral("导出规则"), QStringLiteral("rules.json"),
      QStringLiteral("规则文件 (*.json);;所有文件 (*)"), nullptr, QFileDialog::DontUseNativeDialog);
  // As with import, an empty path from a cancelled dialog writes nothing.
  if (!path.isEmpty()) ExportFile(path);
}

}  // namespace mv
