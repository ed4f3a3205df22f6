// The assistant's page over a BrowserView, as the window implements it (frame "" and the
// option argument true; see chat/chat_page.h), for the tests that run the assistant against
// the real companion.
#pragma once

#include <cstdint>

#include "browser/browser_view.h"
#include "chat/chat_page.h"

namespace cvtest {

class ViewPage : public mv::ChatPage {
 public:
  ViewPage(mv::BrowserView* control, int32_t view) : control_(control), view_(view) {}
  int32_t CurrentView() override { return view_; }
  mv::Text GetElementInnerHtml(int32_t view, const mv::Text& selector) override {
    return control_->GetElementInnerHtml(view, "", true, selector);
  }
  void SetElementValue(int32_t view, const mv::Text& selector, const mv::Text& value) override {
    control_->SetElementValue(view, "", true, selector, value);
  }
  void ClickElement(int32_t view, const mv::Text& selector) override {
    control_->ClickElement(view, "", true, selector);
  }
  mv::Text EvaluateScript(int32_t view, const mv::Text& script) override {
    return control_->EvaluateScript(view, "", true, script);
  }
  bool RunsScripts() const override { return true; }

 private:
  mv::BrowserView* control_;
  int32_t view_;
};

}  // namespace cvtest
