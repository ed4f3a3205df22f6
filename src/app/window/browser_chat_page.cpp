/*
 * Forwards the chat assistant's page requests to the BrowserView, always with frame "" and option
 * true, after checking the cancelled_ flag. After CancelPending the reading calls answer empty and
 * the writing calls do nothing.
 */
#include "app/window/browser_chat_page.h"

#include "browser/browser_view.h"

namespace mv {

Text BrowserChatPage::GetElementInnerHtml(int32_t view, const Text& selector) {
  if (cancelled_.load()) return Text();
  return view_.GetElementInnerHtml(view, Text(), true, selector);
}

void BrowserChatPage::SetElementValue(int32_t view, const Text& selector, const Text& value) {
  if (cancelled_.load()) return;
  view_.SetElementValue(view, Text(), true, selector, value);
}

void BrowserChatPage::ClickElement(int32_t view, const Text& selector) {
  if (cancelled_.load()) return;
  view_.ClickElement(view, Text(), true, selector);
}

Text BrowserChatPage::EvaluateScript(int32_t view, const Text& script) {
  if (cancelled_.load()) return Text();
  return view_.EvaluateScript(view, Text(), true, script);
}

void BrowserChatPage::ShowStatus(const Text& text) {
  if (showStatus_) showStatus_(text);
}

void BrowserChatPage::CancelPending() {
  // The flag is stored first, so calls arriving from now on never reach the view. The view then
  // ends the requests that are already waiting.
  cancelled_.store(true);
  view_.CancelScriptRequests(/*refuseLater=*/true);
}

}  // namespace mv
