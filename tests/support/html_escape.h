// Markup characters written as the browser writes them when it serializes a page (innerHTML):
// for the pages and chat lists the tests serve and compare.
#pragma once

#include <string>
#include <string_view>

namespace mvtest {

// Text content: "&", "<" and ">" escaped.
std::string HtmlText(std::string_view text);

// A double-quoted attribute value: "&" and '"' escaped.
std::string HtmlAttribute(std::string_view value);

}  // namespace mvtest
