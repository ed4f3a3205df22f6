// Hands the core's log lines to Qt's logging in the GUI programs, so QT_LOGGING_RULES, the
// qtlogging.ini files, QLoggingCategory::setFilterRules and QT_MESSAGE_PATTERN govern them
// as they govern Qt's own categories.  Each core category becomes a QLoggingCategory of the
// same name with warning and above on by default.
//
//   int main(int argc, char** argv) {
//     mv::log::InstallQtBridge();
//     QApplication app(argc, argv);
//
// Header-only, so the core library itself never links Qt.
#pragma once

#include <QDebug>
#include <QLoggingCategory>
#include <QString>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/log.h"

namespace mv::log {
namespace qt_bridge {

// The Qt category of a core category's name, created on first use and kept for the process.
inline QLoggingCategory& QtCategory(const char* name) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<QLoggingCategory>> categories;
  std::lock_guard<std::mutex> lock(mutex);
  auto [it, added] = categories.try_emplace(name);
  // QLoggingCategory keeps the pointer to its name: the map's key lives as long as it does.
  if (added) it->second = std::make_unique<QLoggingCategory>(it->first.c_str(), QtWarningMsg);
  return *it->second;
}

inline unsigned QtLevels(const char* name) {
  const QLoggingCategory& category = QtCategory(name);
  unsigned levels = 0;
  if (category.isDebugEnabled()) levels |= LevelBit(Level::kDebug);
  if (category.isInfoEnabled()) levels |= LevelBit(Level::kInfo);
  if (category.isWarningEnabled()) levels |= LevelBit(Level::kWarning);
  if (category.isCriticalEnabled()) levels |= LevelBit(Level::kCritical);
  return levels;
}

inline void ToQt(const Category& category, Level level, std::string_view text) {
  const QLoggingCategory& qtCategory = QtCategory(category.Name());
  const QString message = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  const QMessageLogger logger;
  switch (level) {
    case Level::kDebug:
      if (qtCategory.isDebugEnabled()) logger.debug(qtCategory).noquote() << message;
      break;
    case Level::kInfo:
      if (qtCategory.isInfoEnabled()) logger.info(qtCategory).noquote() << message;
      break;
    case Level::kWarning:
      if (qtCategory.isWarningEnabled()) logger.warning(qtCategory).noquote() << message;
      break;
    case Level::kCritical:
      if (qtCategory.isCriticalEnabled()) logger.critical(qtCategory).noquote() << message;
      break;
  }
}

}  // namespace qt_bridge

// Lets Qt decide which levels are on and receive the lines.  Call once, early in main.  After
// changing Qt's rules at run time (QLoggingCategory::setFilterRules), call RulesChanged().
inline void InstallQtBridge() {
  SetFilter(&qt_bridge::QtLevels);
  SetSink(&qt_bridge::ToQt);
}

}  // namespace mv::log
