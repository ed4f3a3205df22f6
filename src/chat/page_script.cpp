#include "chat/page_script.h"

#include <cstdio>

#include "base/codepage.h"

namespace mv {
namespace {

// Characters that stand for themselves in the literal: none of them can end the literal,
// start an escape, break the line, open markup or a template, or form a format directive.
bool KeptAsItIs(char16_t c) {
  if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) {
    return true;
  }
  return std::u16string_view(u" !#()*+,-./:;=?@[]^_{|}~").find(c) != std::u16string_view::npos;
}

Text SelectorScript(std::string_view selector) {
  Text script = "document.querySelector(\"";
  script.append(selector);
  script.append("\")");
  return script;
}

}  // namespace

Text ScriptLiteralBody(std::string_view text) {
  const std::u16string units = GbkToUtf16(text);
  Text out;
  out.reserve(units.size() * 2);
  char escape[8];
  for (const char16_t c : units) {
    if (KeptAsItIs(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      out.append(escape);
    }
  }
  return out;
}

Text SetValueScript(std::string_view selector, std::string_view value) {
  Text script = "(" + SelectorScript(selector);
  script.append("||{})['value']='");
  script.append(value);
  script.append("';");
  return script;
}

Text ClickScript(std::string_view selector) { return SelectorScript(selector) + "?.click();"; }

Text InnerHtmlScript(std::string_view selector) {
  return SelectorScript(selector) + "?.['innerHTML']||'';";
}

Text ClassicBoxScript() {
  return "(function(){try{var t=document.querySelector(\"#js-send-msg > textarea\");"
         "if(!t)return \"none\";return t.value?\"full\":\"empty\";}catch(e){return \"none\";}})()";
}

}  // namespace mv
