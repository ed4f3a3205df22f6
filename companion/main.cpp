// cefview(e_pair): the browser engine program behind the browser-view control.
#include <QApplication>
#include <QByteArray>
#include <QLoggingCategory>
#include <vector>

#include "base/log.h"
#include "base/log_qt.h"
#include "base/view_protocol.h"
#include "chromium_flags.h"
#include "command_line.h"
#include "companion.h"

int main(int argc, char** argv) {
  // The core's log lines (mv.winmsg, mv.browser, ...) go through Qt's logging.
  mv::log::InstallQtBridge();
  QStringList args = cefview::DecodeArguments(argc, argv);
  if (args.isEmpty()) {
    // A launcher may hand the command line over in the environment only.
    const QByteArray whole = qgetenv(mv::viewproto::kCommandLineEnv);
    if (!whole.isEmpty()) args << cefview::DecodeArgument(whole.constData());
  }
  const cefview::CommandLine commandLine = cefview::ParseCommandLine(args);
  cefview::PrepareEngineEnvironment();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

  // Qt (and the engine, which reads the application's arguments) see only the program name
  // and the switches of the extra command-line text, never the protocol options.
  std::vector<QByteArray> kept{QByteArray(argv[0])};
  for (const QString& extra : commandLine.extra) {
    if (extra.startsWith(u'-')) kept.push_back(extra.toLocal8Bit());
  }
  std::vector<char*> qtArgv;
  for (QByteArray& a : kept) qtArgv.push_back(a.data());
  qtArgv.push_back(nullptr);
  int qtArgc = static_cast<int>(kept.size());

  // The engine's start-up report is noise in the program's terminal.
  QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
  mv::log::RulesChanged();
  QApplication app(qtArgc, qtArgv.data());
  app.setQuitOnLastWindowClosed(false);
  app.setApplicationName(QStringLiteral("cefview"));

  cefview::Companion companion(commandLine);
  if (!companion.Start()) {
    MV_LOG_WARNING(mv::log::kCompanion)
        << "companion: the control's window " << commandLine.view << " is not there; ending";
    return 1;
  }
  return app.exec();
}
