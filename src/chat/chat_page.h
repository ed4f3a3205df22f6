// ChatPage: what the assistant needs of the browser view.  The window implements it over its
// BrowserView (always with the frame name "" and the option argument true):
//
//   CurrentView()                   -> CurrentViewId (read without a lock)
//   GetElementInnerHtml(v, sel)     -> BrowserView::GetElementInnerHtml(v, "", true, sel)
//   SetElementValue(v, sel, value)  -> BrowserView::SetElementValue(v, "", true, sel, value)
//   ClickElement(v, sel)            -> BrowserView::ClickElement(v, "", true, sel)
//   EvaluateScript(v, script)       -> BrowserView::EvaluateScript(v, "", true, script)
//
// Every method may be called from the assistant's worker threads at any time between
// ChatAssistant::Start and the end of ChatAssistant::Stop, and from the UI thread inside
// ChatAssistant::SendTypedMessage.
#pragma once

#include <cstdint>

#include "base/text.h"

namespace mv {

class ChatPage {
 public:
  virtual ~ChatPage() = default;

  // The browser sub-view the assistant works on (0 when there is none).
  virtual int32_t CurrentView() = 0;

  // innerHTML of the first element matching `selector` as program text; empty when there is
  // none or the request fails.  A synchronous request.
  virtual Text GetElementInnerHtml(int32_t view, const Text& selector) = 0;

  // Sets the element's value.  `value` is passed on unchanged: the assistant has already made
  // it a safe body for the single-quoted script literal that BrowserView builds around it
  // (see page_script.h), so the page ends up holding exactly the message.
  virtual void SetElementValue(int32_t view, const Text& selector, const Text& value) = 0;

  virtual void ClickElement(int32_t view, const Text& selector) = 0;

  // Runs one of the assistant's own scripts (which catch their own errors) and answers its
  // value as program text; empty when the request fails.  A synchronous request, like
  // GetElementInnerHtml (BrowserView::EvaluateScript(v, "", true, script)).  The default
  // answers empty: a page that runs no scripts of its own.
  virtual Text EvaluateScript(int32_t view, const Text& script) { return Text(); }

  // True when EvaluateScript runs the scripts on the page, so that an empty answer is a
  // request that failed (no view, the engine away or restarting, a hung page).  The default
  // (false) goes with the default EvaluateScript.
  virtual bool RunsScripts() const { return false; }

  // Shows `text` in the window's status bar (any thread; the window posts it to the UI
  // thread).  The default shows nothing.
  virtual void ShowStatus(const Text& text) {}

  // Called by ChatAssistant::Stop, from the thread that stops the assistant, while a worker
  // thread may be waiting inside GetElementInnerHtml: end that wait now (the call answers the
  // empty text) and make later calls answer at once, so that Stop never waits out the
  // browser view's 30 s script time-out.  The default does nothing.
  virtual void CancelPending() {}
};

}  // namespace mv
