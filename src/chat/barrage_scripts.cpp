/*
 * Builds the script texts that read and drive the send area of today's room page, and parses what
 * they answer. Each builder runs its body through Wrapped, so an error thrown in the page becomes
 * a fixed answer ("none" or "") rather than an exception. FillScript puts a literal body the
 * caller has already prepared into a single-quoted script string. ParseLook turns the look answer
 * into a SendAreaLook. CutToSendBox measures and trims a GBK message in UTF-16 units, which is how
 * the box counts its limit.
 */
#include "chat/barrage_scripts.h"

#include "base/codepage.h"

namespace mv {
namespace {

// Every script is one function call that catches its own errors.
Text Wrapped(std::string_view body, std::string_view onError) {
  // The script is a function expression called at once, so its return value is the script's
  // answer. `onError` is placed inside a double-quoted script string, so it must not hold a double
  // quote.
  Text script = "(function(){try{";
  script.append(body);
  script.append("}catch(e){return \"");
  script.append(onError);
  script.append("\";}})()");
  return script;
}

// Words of the page's refusals, as script escapes: 发送过快, 频率, 禁言, 内容违规, 敏感词, 登录.
constexpr char kRefusalWords[] =
    "[\"\\u53d1\\u9001\\u8fc7\\u5feb\",\"\\u9891\\u7387\",\"\\u7981\\u8a00\","
    "\"\\u5185\\u5bb9\\u8fdd\\u89c4\",\"\\u654f\\u611f\\u8bcd\",\"\\u767b\\u5f55\"]";

}  // namespace

Text PageKindScript() {
  return Wrapped(
      "if(document.querySelector(\"#js-chat-cont\"))return \"classic\";"
      "if(document.querySelector(\"#js-barrage-list\"))return \"today\";return \"\";",
      "");
}

// A gray button whose text holds digits answers "wait" with the first run of digits. For example,
// an editable box with button text "12s" answers "editable wait 12". A gray button with no digits
// answers "barred".
Text LookScript() {
  return Wrapped(
      "var t=document.querySelector(\".ChatSend-txt\"),"
      "b=document.querySelector(\".ChatSend-button\");"
      "if(!t||!b)return \"none\";"
      "var k=t.tagName==\"TEXTAREA\"?\"textarea\":\"editable\";"
      "if(b.classList.contains(\"is-gray\")){var m=/\\d+/.exec(b.textContent||\"\");"
      "return k+(m?\" wait \"+m[0]:\" barred\");}"
      "return k+\" ready\";",
      "none");
}

Text FillScript(SendBox box, std::string_view literalBody) {
  // `literalBody` is put between single quotes exactly as given, so it must already be escaped for
  // a single-quoted script string. No escaping is done here.
  Text body = "var t=document.querySelector(\".ChatSend-txt\");if(!t)return \"none\";var v='";
  body.append(literalBody);
  body.append("';");
  if (box == SendBox::kTextarea) {
    // The prototype's setter, not a setter the page's script may have put on the element, so
    // that the page's script sees the change when the event comes.
    body.append(
        "Object.getOwnPropertyDescriptor(Object.getPrototypeOf(t),\"value\").set.call(t,v);");
  } else {
    body.append("t.focus();t.textContent=v;");
  }
  body.append(
      "t.dispatchEvent(new InputEvent(\"input\",{bubbles:true,inputType:\"insertText\",data:v}));"
      "return \"filled\";");
  return Wrapped(body, "none");
}

Text ClickScriptToday() {
  return Wrapped(
      "var b=document.querySelector(\".ChatSend-button\");if(!b)return \"none\";"
      "if(b.classList.contains(\"is-gray\"))return \"gray\";b.click();return \"clicked\";",
      "none");
}

Text CheckScript() {
  // Only leaf elements (those with no children) are scanned, inside the chat layout or else the
  // whole body, and the box itself is skipped. The scan stops at the first element whose
  // whitespace-collapsed text holds a refusal word, and answers at most its first 100 characters
  // after the tab.
  Text body =
      "var t=document.querySelector(\".ChatSend-txt\");if(!t)return \"none\";"
      "var v=t.tagName==\"TEXTAREA\"?t.value:t.textContent;if(!v)return \"empty\";"
      "var w=";
  body.append(kRefusalWords);
  body.append(
      ",a=document.querySelector(\".layout-Player-chat\")||document.body,r=\"\","
      "n=a.querySelectorAll(\"*\");"
      "for(var i=0;i<n.length&&!r;i++){if(n[i]===t||n[i].children.length)continue;"
      "var s=(n[i].textContent||\"\").replace(/\\s+/g,\" \").trim();"
      "for(var j=0;j<w.length;j++){if(s.indexOf(w[j])>=0){r=s.slice(0,100);break;}}}"
      "return \"full\\t\"+r;");
  return Wrapped(body, "none");
}

SendAreaLook ParseLook(std::string_view answer) {
  SendAreaLook look;
  const size_t space = answer.find(' ');
  // An answer with no space ("none", or an error answer) leaves the look not present.
  if (space == std::string_view::npos) return look;
  const std::string_view box = answer.substr(0, space);
  const std::string_view state = answer.substr(space + 1);
  if (box == "textarea") {
    look.box = SendBox::kTextarea;
  } else if (box != "editable") {
    return look;
  }
  look.present = true;
  if (state == "barred") {
    look.barred = true;
  } else if (state.substr(0, 5) == "wait ") {
    int seconds = 0;
    // Only leading digits are read. Reading stops at the first non-digit, or once the count passes
    // 100000, so the int cannot overflow; "wait 12" gives 12. States such as "ready" leave barred
    // false and waitSeconds 0.
    for (const char c : state.substr(5)) {
      if (c < '0' || c > '9' || seconds > 100000) break;
      seconds = seconds * 10 + (c - '0');
    }
    look.waitSeconds = seconds > 0 ? seconds : 1;  // "0": the count is about to end
  }
  return look;
}

Text CutToSendBox(std::string_view message, bool* cut) {
  std::u16string units = GbkToUtf16(message);
  const bool longer = units.size() > kSendBoxLimitUnits;
  if (cut) *cut = longer;
  // A message within the limit is returned unchanged, without a round trip through UTF-16.
  if (!longer) return Text(message);
  size_t keep = kSendBoxLimitUnits;
  // When the last kept unit is a high surrogate, keeping it would split a pair, so one unit fewer
  // is kept. If unit 50 of 60 is a high surrogate, 49 units remain.
  if (units[keep - 1] >= 0xD800 && units[keep - 1] <= 0xDBFF) --keep;
  units.resize(keep);
  return Utf16ToGbk(units);
}

}  // namespace mv
