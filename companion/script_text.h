// Turning the result of a page script into the reply text.
//
// Results arrive converted by the engine: strings, numbers, booleans, arrays (lists), plain
// objects (maps), dates; undefined and null arrive as an invalid/null value.
//  - undefined and null give no text at all (the reply carries no text);
//  - a string is passed as it is;
//  - a number is written the way JavaScript's String(n) writes it ("3", "0.1", "1e+21",
//    "NaN", "-Infinity");
//  - a boolean gives "true" or "false";
//  - an array gives its elements joined with "," (null elements as empty text), as String()
//    does in JavaScript;
//  - an object gives its compact JSON text;
//  - a date gives its ISO 8601 UTC text with milliseconds.
#pragma once

#include <QString>
#include <QVariant>
#include <optional>
#include <string>

namespace cefview {

std::optional<QString> ScriptResultToText(const QVariant& result);

// JavaScript's Number.prototype.toString() for radix 10.
QString JsNumberToText(double value);

// The reply block for a text: its UTF-16LE units and a NUL, the same bytes as
// mv::viewproto::EncodeText, made with one copy (replies can be megabytes).
std::string ReplyBlock(const QString& text);

}  // namespace cefview
