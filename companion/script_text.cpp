#include "script_text.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonValue>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "base/view_protocol.h"

namespace cefview {

QString JsNumberToText(double value) {
  if (std::isnan(value)) return QStringLiteral("NaN");
  if (std::isinf(value))
    return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
  if (value == 0) return QStringLiteral("0");

  char buf[64];
  const auto res =
      std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  const std::string sci(buf, res.ptr);  // d[.ddd]e[+-]xx
  const size_t ePos = sci.find('e');
  std::string digits;
  for (size_t i = 0; i < ePos; ++i) {
    if (sci[i] != '.') digits += sci[i];
  }
  const int exponent = std::stoi(sci.substr(ePos + 1));
  const int k = static_cast<int>(digits.size());
  const int n = exponent + 1;  // value = 0.digits * 10^n

  std::string out = value < 0 ? "-" : "";
  if (k <= n && n <= 21) {
    out += digits + std::string(n - k, '0');
  } else if (0 < n && n <= 21) {
    out += digits.substr(0, n) + "." + digits.substr(n);
  } else if (-6 < n && n <= 0) {
    out += "0." + std::string(-n, '0') + digits;
  } else {
    const int e = n - 1;
    out += digits.substr(0, 1);
    if (k > 1) out += "." + digits.substr(1);
    out += e < 0 ? "e-" : "e+";
    out += std::to_string(std::abs(e));
  }
  return QString::fromLatin1(out.c_str());
}

std::string ReplyBlock(const QString& text) {
  const size_t units = static_cast<size_t>(text.size());
  if constexpr (std::endian::native != std::endian::little) {
    return mv::viewproto::EncodeText(
        std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), units));
  }
  std::string block(units * 2 + 2, '\0');
  std::memcpy(block.data(), text.utf16(), units * 2);
  return block;
}

namespace {

QString ElementText(const QVariant& v) {
  const std::optional<QString> text = ScriptResultToText(v);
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
      return JsNumberToText(result.toDouble());
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
      QStringList parts;
      for (const QVariant& item : result.toList()) parts << ElementText(item);
      return parts.join(u',');
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
      return QString::fromUtf8(QJsonDocument::fromVariant(result).toJson(QJsonDocument::Compact));
    case QMetaType::QDateTime:
      return result.toDateTime().toUTC().toString(Qt::ISODateWithMs);
    default:
      return result.toString();
  }
}

}  // namespace cefview
