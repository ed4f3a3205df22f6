// The pieces the classic and today's room pages share, byte for byte: the page's head, the
// room's header, the manual-add form with its script, and the style rules around them.
#pragma once

#include <string>
#include <string_view>

namespace mv::rehearsal {

// The style sheet's first rule (after a line break), then the rules after the page's own
// ".room-head" colour, and the manual-add form's rules that end it.
inline constexpr std::string_view kBodyStyle = R"css(
body { margin: 0; font: 14px/1.5 "Noto Sans CJK SC", "Microsoft YaHei", sans-serif;
       background: #f2f2f2; color: #333; }
)css";
inline constexpr std::string_view kRoomStyle =
    R"css(.room-head h1 { margin: 0; font-size: 18px; }
.room-head small { opacity: .85; }
.room-main { display: flex; gap: 12px; padding: 12px; }
.room-video { flex: 1; min-height: 420px; background: #1d1d1d; color: #aaa; display: flex;
              align-items: center; justify-content: center; font-size: 22px; border-radius: 4px; }
)css";
inline constexpr std::string_view kAddFormStyle =
    R"css(.room-add { background: #fff; border: 1px dashed #ccc; padding: 6px; border-radius: 4px;
            display: flex; flex-wrap: wrap; gap: 4px; font-size: 12px; }
.room-add input[name=nickname] { width: 110px; }
.room-add input[name=level] { width: 40px; }
.room-add input[name=count] { width: 40px; }
.room-add input[name=text] { flex: 1; min-width: 120px; }
)css";

// Inside the page's script, for both send areas: sendToRoom posts a text as the send box sends
// it (`input`: the box saw input events), with the page's clock at the call, sendOnEnter makes
// Enter without Shift in `box` click `button`.
inline constexpr std::string_view kSendScript = R"js(
  function sendToRoom(text, input) {
    var at = Math.round(performance.now());
    return fetch('/room/send?input=' + (input ? '1' : '0') + '&at=' + at, {
      method: 'POST',
      headers: {'Content-Type': 'text/plain;charset=UTF-8'},
      body: text
    });
  }
  function sendOnEnter(box, button) {
    box.addEventListener('keydown', function (e) {
      if (e.key === 'Enter' && !e.shiftKey) {
        e.preventDefault();
        button.click();
      }
    });
  }
)js";

// The end of the page's script: the manual-add form posts to the room and polls at once.
inline constexpr std::string_view kAddFormScript = R"js(
  var form = document.getElementById('room-add');
  form.addEventListener('submit', function (e) {
    e.preventDefault();
    fetch('/room/add', {method: 'POST', body: new URLSearchParams(new FormData(form))})
      .then(poll, function () {});
    form.elements.text.value = '';
  });
})();
)js";

// "<!DOCTYPE html>" up to "</head>", with the title and the style sheet.
std::string PageHead(std::string_view title, std::string_view style);

// From "<body>" to the video area: the room's header line (with `note` before the words on the
// simulated viewers, "" or for instance "新版页面 · ") and the room's video stand-in.
std::string RoomTop(std::string_view note);

// The manual-add form, the end of the layout and the page's script, up to the page's end.
std::string RoomBottom(std::string_view script);

struct RoomPageView;
// The chat list: "<ul" with `attributes` (each after a space, e.g. " class=\"Barrage-list\""),
// its id and the numbers the page's script reads, the view's items, then "</ul>".
std::string BarrageList(std::string_view attributes, const RoomPageView& view);

}  // namespace mv::rehearsal
