/*
 * Turns the values that page scripts return into reply text and reply bytes. ScriptResultToText
 * chooses by the value's type: numbers go through JsNumberToText, and list elements recurse
 * through ElementText. ReplyBlock lays a text out as the bytes of a reply.
 */
#include "script_text.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonValue>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "base/script_number.h"
#include "base/view_protocol.h"

namespace cefview {

QString JsNumberToText(double value) {
  return QString::fromLatin1(mv::ScriptNumberText(value).c_str());
}

std::string ReplyBlock(const QString& text) {
  const size_t units = static_cast<size_t>(text.size());
  // Only a little-endian host already holds UTF-16 in the reply's byte order; any other host goes
  // through EncodeText.
  if constexpr (std::endian::native != std::endian::little) {
    return mv::viewproto::EncodeText(
        std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), units));
  }
  // The block is two bytes per unit plus two zero bytes for the NUL. "ab" gives 6 bytes: 61 00 62
  // 00 00 00. The zero fill supplies the NUL, so only the units are copied.
  std::string block(units * 2 + 2, '\0');
  std::memcpy(block.data(), text.utf16(), units * 2);
  return block;
}

namespace {

QString ElementText(const QVariant& v) {
  const std::optional<QString> text = ScriptResultToText(v);
  // A null element becomes empty text, so [1,null,2] gives "1,,2".
  return text ? *text : QString();
}

}  // namespace

std::optional<QString> ScriptResultToText(const QVariant& result) {
  if (!result.isValid() || result.isNull()) return std::nullopt;
  switch (result.typeId()) {
    case QMetaType::QString:
      return result.toString();
    case QMetaType::Bool:
      return result.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
      // Every numeric type is written through a double in JavaScript's form, so the Int 3 gives
      // "3".
      return JsNumberToText(result.toDouble());
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
      QStringList parts;
      // Nested lists flatten through the recursion: [[1,2],3] gives "1,2,3", as String() does.
      for (const QVariant& item : result.toList()) parts << ElementText(item);
      return parts.join(u',');
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
      return QString::fromUtf8(QJsonDocument::fromVariant(result).toJson(QJsonDocument::Compact));
    case QMetaType::QDateTime:
      return result.toDateTime().toUTC().toString(Qt::ISODateWithMs);
    default:
      // Any other type falls back to QVariant::toString, which can be empty text.
      return result.toString();
  }
}

}  // namespace cefview
