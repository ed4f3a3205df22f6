#include "chromium_flags.h"

#include <unistd.h>

#include <QDir>
#include <QStringList>

namespace cefview {
namespace {

bool HasSwitch(const QStringList& parts, const QString& name) {
  for (const QString& p : parts) {
    if (p == name || p.startsWith(name + u'=')) return true;
  }
  return false;
}

}  // namespace

QString AdjustChromiumFlags(const QString& existing, bool runningAsRoot, bool haveGpu) {
  QStringList parts = existing.split(u' ', Qt::SkipEmptyParts);
  if (runningAsRoot && !HasSwitch(parts, QStringLiteral("--no-sandbox"))) {
    parts << QStringLiteral("--no-sandbox");
  }
  if (!haveGpu && !HasSwitch(parts, QStringLiteral("--disable-gpu"))) {
    parts << QStringLiteral("--disable-gpu");
  }
  return parts.join(u' ');
}

bool HaveGpuDevice() {
  const QStringList nodes =
      QDir(QStringLiteral("/dev/dri")).entryList({QStringLiteral("renderD*")}, QDir::System);
  return !nodes.isEmpty() && qEnvironmentVariableIsEmpty("CEFVIEW_DISABLE_GPU");
}

void PrepareEngineEnvironment() {
  const bool root = ::geteuid() == 0;
  const QString flags = AdjustChromiumFlags(qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS"),
                                            root, HaveGpuDevice());
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.toUtf8());
  if (root) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

}  // namespace cefview
