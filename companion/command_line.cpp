/*
 * Turns the companion's argv into a CommandLine. Each argument is decoded as UTF-8, falling back
 * to GBK. Arguments that look like a whole raw line are re-split by the view protocol's splitter.
 * Each resulting token is then sorted by its name before '='. ResolveCachePath makes the cache
 * folder absolute against a working folder.
 */
#include "command_line.h"

#include <QDir>
#include <QStringDecoder>

#include "base/codepage.h"
#include "base/view_protocol.h"

namespace cefview {
namespace {

// Blanks as the command line's splitting sees them (viewproto::SplitCommandLine).
bool IsBlank(QChar c) { return c == u' ' || c == u'\t'; }

QStringList Split(const QString& line) {
  QStringList pieces;
  for (const std::string& piece : mv::viewproto::SplitCommandLine(line.toStdString()))
    pieces << QString::fromStdString(piece);
  return pieces;
}

bool LooksLikeRawCommandLine(const QString& arg, bool only) {
  if (arg.isEmpty()) return false;
  if (IsBlank(arg.front())) return true;
  if (!only) return false;  // already split by the launcher: values may hold " --"
  for (qsizetype i = 0; i + 2 < arg.size(); ++i) {
    if (IsBlank(arg[i]) && arg[i + 1] == u'-' && arg[i + 2] == u'-') return true;
  }
  return false;
}

QString StripQuotes(const QString& value) {
  // Only a single pair of quotes wrapping the whole value is removed; a lone quote or quotes
  // inside stay.
  if (value.size() >= 2 && value.front() == u'"' && value.back() == u'"') {
    return value.mid(1, value.size() - 2);
  }
  return value;
}

// The signed parse comes first; a value beyond the signed range but within 64 bits unsigned keeps
// its bit pattern, so 18446744073709551615 becomes -1. Anything else gives 0.
std::int64_t ToNumber(const QString& value) {
  bool ok = false;
  const qlonglong n = value.trimmed().toLongLong(&ok);
  if (ok) return n;
  const qulonglong u = value.trimmed().toULongLong(&ok);
  return ok ? static_cast<std::int64_t>(u) : 0;
}

}  // namespace

CommandLine ParseCommandLine(const QStringList& args) {
  QStringList tokens;
  for (const QString& arg : args) {
    if (LooksLikeRawCommandLine(arg, args.size() == 1)) {
      tokens << Split(arg);
    } else {
      tokens << arg;
    }
  }
  CommandLine cl;
  for (const QString& token : tokens) {
    // Tokens without '=' never match a known option, so a bare "--Open-View" lands in extra and
    // hasView stays false.
    const qsizetype eq = token.indexOf(u'=');
    const QString name = (eq < 0 ? token : token.left(eq)).toLower();
    const QString value = eq < 0 ? QString() : StripQuotes(token.mid(eq + 1));
    if (eq < 0) {
      cl.extra << token;
    } else if (name == u"--open-ver") {
      cl.version = value;
    } else if (name == u"--open-handler") {
      cl.handler = ToNumber(value);
    } else if (name == u"--open-view") {
      cl.view = ToNumber(value);
      cl.hasView = true;
    } else if (name == u"--open-cache-path") {
      cl.cachePath = value;
    } else if (name == u"--open-user-agent") {
      cl.userAgent = value;
    } else {
      cl.extra << token;
    }
  }
  return cl;
}

QString DecodeArgument(const char* bytes) {
  const QByteArray raw(bytes);
  // Any invalid byte sets hasError, and the raw bytes are then decoded as GBK instead.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(raw);
  if (!utf8.hasError()) return text;
  const std::u16string wide = mv::GbkToUtf16(std::string_view(raw.constData(), raw.size()));
  return QString::fromStdU16String(wide);
}

QStringList DecodeArguments(int argc, char** argv) {
  QStringList args;
  for (int i = 1; i < argc; ++i) args << DecodeArgument(argv[i]);
  return args;
}

QString ResolveCachePath(const QString& path, const QString& workingDir) {
  QString p = path.trimmed();
  if (p.isEmpty()) return p;
  p.replace(u'\\', u'/');
  // A working folder of /home/u and the path cache\data give /home/u/cache/data; cleanPath then
  // folds "." and ".." parts.
  if (QDir::isRelativePath(p)) p = QDir(workingDir).filePath(p);
  return QDir::cleanPath(p);
}

}  // namespace cefview
