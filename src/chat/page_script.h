// Messages reach the page's chat box inside a script that BrowserView builds:
//
//   (document.querySelector("<selector>")||{})['value']='<value>';
//
// (none of the scripts throws on a page without the element: the value goes to a throwaway
// object, the click is skipped, the read answers the empty text)
//
// ScriptLiteralBody makes the value part safe: every character other than ASCII letters,
// digits, space and a few harmless punctuation marks is written as a \uXXXX escape of its
// UTF-16 unit, so the value is pure ASCII, holds no quote, backslash, line break, "</", "%" or
// "$", and evaluates to exactly the message's characters (as GbkToUtf16 gives them).
#pragma once

#include <string>
#include <string_view>

#include "base/text.h"

namespace mv {

inline constexpr char kChatBoxSelector[] = "#js-send-msg > textarea";
inline constexpr char kSendButtonSelector[] = "#js-send-msg > div.b-btn";

// The escaped body of a single-quoted script string literal for the GBK `text`.
Text ScriptLiteralBody(std::string_view text);

// The scripts BrowserView sends for SetElementValue, ClickElement and GetElementInnerHtml, as
// it builds them.
Text SetValueScript(std::string_view selector, std::string_view value);
Text ClickScript(std::string_view selector);
Text InnerHtmlScript(std::string_view selector);

// Answers "none" (no classic chat box), "empty" or "full"; never throws.
Text ClassicBoxScript();

}  // namespace mv
