#include <QApplication>

#include "chromium_flags.h"
#include "command_line.h"

int main(int argc, char** argv) {
  const cefview::CommandLine cl = cefview::ParseCommandLine(cefview::DecodeArguments(argc, argv));
  cefview::PrepareEngineEnvironment();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  return 0;
}
