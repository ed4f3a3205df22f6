// RulesDialog: where the moderator edits the rules ("规则…" on the settings panel).  One page
// each for the templates, the keyword replies, the timed messages and the blocklist; a preview
// of the messages for a sample viewer; import and export of the rules as a rules file.
//
// Every change that the rules accept is handed at once to the `apply` callback (the window
// puts it in the options snapshot and saves it); a change they refuse is not applied, and the
// reason shows next to the control it was made in.  The checks are the rules' own (CheckRules):
// the dialog refuses exactly what the rules file refuses.
//
// Every control has an ASCII object name (welcomeTemplate, keywordTable, keywordPattern, ...)
// so that tests find them.  UI thread only.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "chat/rules.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTabWidget;

namespace mv {

class RulesDialog : public QDialog {
  Q_OBJECT

 public:
  // The sample viewer the preview fills the templates with.
  static constexpr char kSampleNicknameUtf8[] = "小明";
  static constexpr char kSampleLevelUtf8[] = "12";
  static constexpr char kSampleGiftUtf8[] = "火箭";
  static constexpr char kSampleCountUtf8[] = "1";
  static constexpr char kSampleAnswerUtf8[] = "你好呀，很高兴认识你";

  using ApplyFn = std::function<void(const Rules&)>;

  RulesDialog(const Rules& rules, ApplyFn apply, QWidget* parent = nullptr);
  ~RulesDialog() override;

  // The rules as accepted so far (what was last handed to `apply`).
  const Rules& rules() const { return rules_; }
  // Shows `rules` in every page without applying them (the window's rules when it opens the
  // dialog); refusals shown so far are cleared.
  void ShowRules(const Rules& rules);

  // Reads a rules file and, when it has no problem, shows and applies it; otherwise nothing
  // changes and the message line lists every problem with its place.  True when taken.
  bool ImportFile(const QString& path);
  // Writes the accepted rules as a rules file; the message line says how it went.
  bool ExportFile(const QString& path);

  // The preview's text (the messages for the sample viewer) and the message line's.
  QString PreviewText() const;
  QString MessageText() const;

 private:
  // Fills a candidate copy of the rules with `change` and checks it: when the rules find a
  // problem at `place`, the change is refused and `problem` says why; otherwise it is
  // accepted and applied.  `place` is the place the rules file gives the edited value.
  bool TryChange(const std::string& place, const std::function<void(Rules&)>& change,
                 QLabel* problem);
  void Accept(Rules next);

  QWidget* BuildTemplatesPage();
  QWidget* BuildKeywordsPage();
  QWidget* BuildTimedPage();
  QWidget* BuildBlocklistPage();

  // The keyword table and its editor.
  void FillKeywordTable();
  void FillKeywordRow(int row);
  void LoadKeywordEditor();
  int SelectedKeyword() const;
  void EditKeyword(const char* field, const std::function<void(KeywordRule&)>& change,
                   QLabel* problem);
  void AddKeyword();
  void MoveKeyword(int by);
  void DeleteKeyword();

  // A list of texts (timed texts, blocked nicknames, blocked words): its items are the texts.
  void FillList(QListWidget* list, const std::vector<Text>& texts);
  void ListChanged(QListWidget* list);
  void AddListItem(QListWidget* list);
  void MoveListItem(QListWidget* list, int by);
  void DeleteListItem(QListWidget* list);
  std::vector<Text>* ListTexts(Rules& rules, QListWidget* list) const;

  void UpdatePreview();
  void SetMessage(const QString& text, bool trouble);
  void ImportClicked();
  void ExportClicked();

  Rules rules_;
  ApplyFn apply_;
  bool filling_ = false;  // widgets are being filled from rules_: no change to take

  QTabWidget* tabs_ = nullptr;
  QLineEdit* welcome_ = nullptr;
  QLineEdit* gift_ = nullptr;
  QLineEdit* robot_ = nullptr;
  QLabel* welcomeProblem_ = nullptr;
  QLabel* giftProblem_ = nullptr;
  QLabel* robotProblem_ = nullptr;

  QTableWidget* keywordTable_ = nullptr;
  QComboBox* keywordMatch_ = nullptr;
  QLineEdit* keywordPattern_ = nullptr;
  QCheckBox* keywordIgnoreCase_ = nullptr;
  QLineEdit* keywordReply_ = nullptr;
  QSpinBox* keywordMinLevel_ = nullptr;
  QSpinBox* keywordCooldown_ = nullptr;
  QCheckBox* keywordEnabled_ = nullptr;
  QLabel* keywordPatternProblem_ = nullptr;
  QLabel* keywordReplyProblem_ = nullptr;
  QWidget* keywordEditor_ = nullptr;

  QCheckBox* timedEnabled_ = nullptr;
  QSpinBox* timedInterval_ = nullptr;
  QComboBox* timedOrder_ = nullptr;
  QListWidget* timedTexts_ = nullptr;
  QLabel* timedIntervalProblem_ = nullptr;

  QListWidget* blockedNicknames_ = nullptr;
  QListWidget* blockedWords_ = nullptr;
  QSpinBox* maxPosts_ = nullptr;
  QLabel* maxPostsProblem_ = nullptr;

  QPlainTextEdit* preview_ = nullptr;
  QLabel* message_ = nullptr;
};

}  // namespace mv
