// Command line of the browser companion.
//
// The control starts the companion with one Windows-style command line:
//   " --Open-Ver=1.0 --Open-Handler=<n> --Open-View=<n> --open-cache-path="<dir>" "
//   "--open-user-agent="<agent>" <extra>"
// Launchers on Linux may hand it over either split into arguments or as one argument holding
// the whole text; both forms are accepted.  An argument that starts with a blank, or a sole
// argument that holds a blank followed by "--", is taken as a raw command line and split as
// mv::viewproto::SplitCommandLine splits it (blanks and tabs outside double quotes separate,
// quotes are dropped, backslashes are literal).  Option names are
// compared without regard to case; a value wrapped in double quotes loses them.  Unknown options
// are kept in `extra` and otherwise ignored.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace cefview {

struct CommandLine {
  QString version;           // --Open-Ver
  std::int64_t handler = 0;  // --Open-Handler: echoed back in the ready message
  std::int64_t view = 0;     // --Open-View: the control's window
  bool hasView = false;
  QString cachePath;  // --open-cache-path (may be empty)
  QString userAgent;  // --open-user-agent (may be empty)
  QStringList extra;  // everything else, in order
};

// Parses the arguments after the program name.
CommandLine ParseCommandLine(const QStringList& args);

// Decodes one argument as the launcher wrote it: UTF-8 when it is valid UTF-8, otherwise GBK
// (the program's own code page).
QString DecodeArgument(const char* bytes);

// The arguments after the program name, decoded with DecodeArgument.
QStringList DecodeArguments(int argc, char** argv);

// Normalises the cache folder: backslashes become slashes, a relative folder is taken
// relative to `workingDir`.  Empty stays empty.
QString ResolveCachePath(const QString& path, const QString& workingDir);

}  // namespace cefview
