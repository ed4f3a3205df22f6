/*
 * Checks the bridge that sends the mv logging macros through Qt's message handler. SetUp installs
 * Capture, which stores each Qt message's category, type and text in the fixture's vector through
 * gLines, and then calls InstallQtBridge. TearDown puts back the previous handler, clears Qt's
 * filter rules and resets the mv sink and filter. Tests change the rules with
 * QLoggingCategory::setFilterRules and then call RulesChanged so the mv categories read them
 * again.
 */
#include "base/log_qt.h"

#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QtGlobal>
#include <string>
#include <vector>

namespace mv::log {
namespace {

struct QtLine {
  std::string category;
  QtMsgType type;
  std::string text;
};

// Points at the running test's vector; it is null outside a test, and messages arriving then are
// dropped.
std::vector<QtLine>* gLines = nullptr;

void Capture(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (gLines)
    gLines->push_back({context.category ? context.category : "", type, text.toStdString()});
}

class LogQtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gLines = &lines_;
    // The handler that was installed before is kept so TearDown can restore it.
    previous_ = qInstallMessageHandler(&Capture);
    InstallQtBridge();
  }
  void TearDown() override {
    qInstallMessageHandler(previous_);
    gLines = nullptr;
    QLoggingCategory::setFilterRules(QString());
    SetSink(nullptr);
    SetFilter(nullptr);
  }

  std::vector<QtLine> lines_;
  QtMessageHandler previous_ = nullptr;
};

TEST_F(LogQtTest, LinesReachQtUnderTheCategorysName) {
  MV_LOG_WARNING(kHttp) << "curl error " << 7;
  MV_LOG_CRITICAL(kWinMsg) << "eventfd failed";
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[0].category, "mv.http");
  EXPECT_EQ(lines_[0].type, QtWarningMsg);
  EXPECT_EQ(lines_[0].text, "curl error 7");
  EXPECT_EQ(lines_[1].category, "mv.winmsg");
  EXPECT_EQ(lines_[1].type, QtCriticalMsg);
}

TEST_F(LogQtTest, DebugOffUntilQtsRulesTurnItOn) {
  int formatted = 0;
  const auto count = [&formatted] { return ++formatted; };
  // count() raises formatted each time it is evaluated, so 0 afterwards shows that a disabled
  // debug line does not evaluate its stream operands.
  MV_LOG_DEBUG(kBrowser) << count();
  EXPECT_EQ(formatted, 0);
  EXPECT_TRUE(lines_.empty());

  // Only mv.browser debug is turned on: the kBrowser line prints "shown 1", and the kChat line
  // stays off and never calls count.
  QLoggingCategory::setFilterRules(QStringLiteral("mv.browser.debug=true"));
  RulesChanged();
  MV_LOG_DEBUG(kBrowser) << "shown " << count();
  MV_LOG_DEBUG(kChat) << "hidden " << count();
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0].category, "mv.browser");
  EXPECT_EQ(lines_[0].type, QtDebugMsg);
  EXPECT_EQ(lines_[0].text, "shown 1");
  EXPECT_EQ(formatted, 1);
}

TEST_F(LogQtTest, QtRulesCanSilenceWarnings) {
  // The wildcard turns warnings off in every mv category, while critical stays on.
  QLoggingCategory::setFilterRules(QStringLiteral("mv.*.warning=false"));
  RulesChanged();
  MV_LOG_WARNING(kLoader) << "hidden";
  MV_LOG_CRITICAL(kLoader) << "shown";
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0].text, "shown");
}

TEST_F(LogQtTest, Utf8TextArrivesIntact) {
  // UTF-8 text must pass through the Qt string unchanged.
  MV_LOG_WARNING(kChat) << "欢迎 ※鱼丸※";
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0].text, "欢迎 ※鱼丸※");
}

}  // namespace
}  // namespace mv::log
