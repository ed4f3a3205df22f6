// The conversation between the browser-view control (src/browser) and its companion browser
// process, "cefview(e_pair)".  This header is the one place that holds the program name, the
// command-line option names, every message code and every record layout of that protocol;
// both sides include it.  It is Qt-free and header-only.
//
// Transport: the window-message layer of src/base/winmsg.h.  Plain messages carry two 32-bit
// parameters; copy-data messages carry a code (one of the codes below) and a data block.
// All integers in data blocks are 32-bit little-endian; texts are UTF-16LE followed by a NUL
// unit.
//
// Start.  The control starts "<folder>/cefview(e_pair)" (no executable suffix) with <folder>
// as working directory.  The command line is built as one text (see BuildCommandLine):
//   " --Open-Ver=1.0 --Open-Handler=<event> --Open-View=<window> "
//   "--open-cache-path=\"<cache>\" --open-user-agent=\"<agent>\" <extra>"
// <event> is the control's reply-event handle and <window> the control's window handle, both
// signed decimal.  On Linux the text is handed over split into arguments by
// SplitCommandLine (blanks outside double quotes separate, the quotes themselves are
// dropped, nothing is escaped), converted to UTF-8; the unsplit text (UTF-8) is also put into
// the environment variable kCommandLineEnv for a companion that wants it whole.
//
// The companion registers a message window, then sends kReady (first parameter = its message
// window handle, second = the <event> value) to <window>.  Every view it creates is itself a
// registered window of the message layer under the view's id (the control checks view ids
// with IsWindow before it sends anything about them).
//
// Control -> companion (to the message window):
//   kCopyViewRect   copy-data, sent   ViewRect record (EncodeViewRect)
//   kCopyUrl        copy-data, sent   URL block (EncodeUrlBlock)
//   kEngineRequest  message,   sent   0, 0            result handed back to the caller
//   kCreateView     message,   sent   0, 0            result handed back to the caller;
//                                      creates a view from the last ViewRect and URL, then
//                                      announces it with kViewCreated
//   kCopyNavigate   copy-data, sent   navigate record (EncodeNavigate)
//   kCanGoBack      message,   sent   view, 0         non-zero: the view has a previous page
//   kCanGoForward   message,   sent   view, 0         non-zero: the view has a next page
//   kGoBack         message,   posted view, 0
//   kGoForward      message,   posted view, 0
//   kReload         message,   posted view, 0
//   kCopyScript     copy-data, sent   ScriptRequest record (EncodeScriptRequest); with
//                                      want-reply 1 the companion answers with one of the
//                                      reply codes below, as a separate message
//   kResize         message,   posted width, height   fit the views to the control
//
// Companion -> control (to the control's window); every one answers 0 unless said:
//   kReady          message   companion window, event handle
//   kIdle           message   (ignored)
//   kLoadStarted    message   view, 0                  (empty frame)
//   kLoadStarted    copy-data view(4), frame text at 4
//   kViewCreated    message   0, view
//   kViewClosing    message   0, view
//   kPageReady      message   0, view
//   kLoadFinished   copy-data view(4), status(4), frame text at 8
//   kLoadState      message   view, PackLoadState(...)
//   kAddressChanged, kTitleChanged, kStatusText, kConsoleMessage
//                   copy-data view(4), text at 4       (EncodeViewText)
//   kNewWindow      copy-data view(4), disposition(4), frame text at 8, target URL after the
//                             frame's NUL (EncodeNewWindow); answered 1 when the program
//                             accepts the request (it then navigates itself), else 0
//   kReplyCodes     message   reply without text
//   kReplyCodes, kReplyText  copy-data  reply text at 0 (EncodeText)
//   kResourceFound  message   view, resource id
//   kContextMenu    message   view, PackContextMenu(...)      answered 1
//   kKeyEvent       message   view, PackKey(...)
//   kPageTrouble    message   view, one of the kTrouble* values below: the companion found
//                             the view's page gone or hung and acted (our own addition)
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mv::viewproto {

// ---- Start ----------------------------------------------------------------------------------

inline constexpr char kProgramName[] = "cefview(e_pair)";  // beside the given folder
inline constexpr char kVersion[] = "1.0";
inline constexpr char kOptVersion[] = "--Open-Ver=";
inline constexpr char kOptHandler[] = "--Open-Handler=";
inline constexpr char kOptView[] = "--Open-View=";
inline constexpr char kOptCachePath[] = "--open-cache-path=";
inline constexpr char kOptUserAgent[] = "--open-user-agent=";
// Environment variable that carries the whole command line (UTF-8) to the companion.
inline constexpr char kCommandLineEnv[] = "MV_COMPANION_COMMAND_LINE";

// The command line, byte for byte, from program texts (any byte encoding; copied unchanged).
inline std::string BuildCommandLine(int32_t eventHandle, int32_t windowHandle,
                                    std::string_view cache, std::string_view userAgent,
                                    std::string_view extra) {
  std::string s = " ";
  s += kOptVersion;
  s += kVersion;
  s += ' ';
  s += kOptHandler;
  s += std::to_string(eventHandle);
  s += ' ';
  s += kOptView;
  s += std::to_string(windowHandle);
  s += ' ';
  s += kOptCachePath;
  s += '"';
  s += cache;
  s += "\" ";
  s += kOptUserAgent;
  s += '"';
  s += userAgent;
  s += "\" ";
  s += extra;
  return s;
}

// Splits a command line into arguments: blanks and tabs outside double quotes separate,
// double quotes are dropped, nothing else is special.  `"a b"c` gives `a bc`; `x=""` gives
// `x=`.
inline std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> out;
  std::string cur;
  bool inArg = false, quoted = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      inArg = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (inArg) out.push_back(cur);
      cur.clear();
      inArg = false;
    } else {
      cur += c;
      inArg = true;
    }
  }
  if (inArg) out.push_back(cur);
  return out;
}

// ---- Message codes --------------------------------------------------------------------------

// Control -> companion.
inline constexpr uint32_t kCopyUrl = 0x8818;
inline constexpr uint32_t kCopyViewRect = 0x8820;
inline constexpr uint32_t kEngineRequest = 0x8821;
inline constexpr uint32_t kCreateView = 0x8822;
inline constexpr uint32_t kCopyNavigate = 0x8836;
inline constexpr uint32_t kCanGoBack = 0x8837;
inline constexpr uint32_t kCanGoForward = 0x8838;
inline constexpr uint32_t kGoBack = 0x8840;
inline constexpr uint32_t kGoForward = 0x8841;
inline constexpr uint32_t kReload = 0x8845;
inline constexpr uint32_t kCopyScript = 0x8849;
inline constexpr uint32_t kResize = 0x8850;

// Companion -> control.
inline constexpr uint32_t kReady = 0x8811;
inline constexpr uint32_t kIdle = 0x8823;
inline constexpr uint32_t kLoadStarted = 0x8824;
inline constexpr uint32_t kViewCreated = 0x8825;
inline constexpr uint32_t kViewClosing = 0x8826;
inline constexpr uint32_t kPageReady = 0x8827;
inline constexpr uint32_t kLoadFinished = 0x8828;
inline constexpr uint32_t kLoadState = 0x8829;
inline constexpr uint32_t kAddressChanged = 0x8830;
inline constexpr uint32_t kTitleChanged = 0x8831;
inline constexpr uint32_t kStatusText = 0x8832;
inline constexpr uint32_t kConsoleMessage = 0x8833;
inline constexpr uint32_t kNewWindow = 0x8834;
inline constexpr uint32_t kResourceFound = 0x8854;
inline constexpr uint32_t kContextMenu = 0x8859;
inline constexpr uint32_t kKeyEvent = 0x8860;
inline constexpr uint32_t kPageTrouble = 0x8870;
// Replies to a synchronous script request: plain (no text) or copy-data (text at 0).  The
// control does not match replies to requests: any of them ends the wait in progress.
inline constexpr uint32_t kReplyCodes[] = {0x8847, 0x8848, 0x8849, 0x8851, 0x8855};
inline constexpr uint32_t kReplyText = 0x8868;  // copy-data only

inline constexpr bool IsReplyCode(uint32_t code) {
  for (uint32_t c : kReplyCodes)
    if (c == code) return true;
  return false;
}

// ---- Values of the companion's own choosing -------------------------------------------------
// The control passes them through without reading them; they are listed here so that the
// companion, its tests and the benchmarks agree on them.

// kEngineRequest: what the first parameter asks for (anything else answers 0).
inline constexpr uint32_t kAskProcessId = 0;        // the companion's process id
inline constexpr uint32_t kAskScriptMicros = 1;     // microseconds the last script request with
                                                    // want-reply took inside the companion
inline constexpr uint32_t kAskViewCount = 2;        // the number of open views
inline constexpr uint32_t kAskRendererProcess = 3;  // the process id of the renderer of the
                                                    // view in the second parameter (0: none)

// Script replies travel under the request's own code: copy-data with the result text, or a
// plain message when there is no result.
inline constexpr uint32_t kScriptReply = kCopyScript;

// kNewWindow dispositions (Chromium's window-open values).
inline constexpr int32_t kDispositionUnknown = 0;
inline constexpr int32_t kDispositionNewForegroundTab = 3;
inline constexpr int32_t kDispositionNewBackgroundTab = 4;
inline constexpr int32_t kDispositionNewPopup = 5;
inline constexpr int32_t kDispositionNewWindow = 6;

// kContextMenu flags (the high 16 bits of PackContextMenu).
inline constexpr int32_t kMenuPage = 0x01;
inline constexpr int32_t kMenuLink = 0x04;
inline constexpr int32_t kMenuMedia = 0x08;
inline constexpr int32_t kMenuSelection = 0x10;
inline constexpr int32_t kMenuEditable = 0x20;

// kKeyEvent types and state flags.  The companion reports raw key downs, key ups and
// characters; type 1 (a cooked key down) never comes from it.
inline constexpr int32_t kKeyRawDown = 0;
inline constexpr int32_t kKeyUp = 2;
inline constexpr int32_t kKeyChar = 3;
inline constexpr int32_t kKeyCapsLock = 0x01;
inline constexpr int32_t kKeyShift = 0x02;
inline constexpr int32_t kKeyControl = 0x04;
inline constexpr int32_t kKeyAlt = 0x08;

// kPageTrouble: what happened to the view's page and what the companion did about it.
inline constexpr uint32_t kTroubleRendererEnded = 1;  // the page's renderer ended; reloading
inline constexpr uint32_t kTroubleHung = 2;           // the page stopped answering scripts; its
                                                      // renderer was ended; reloading
inline constexpr uint32_t kTroubleGaveUp = 3;         // ended too often: a local page now says
                                                      // the page stopped and how to reload it

// How often the companion reloads one view's page by itself, and within what time.
inline constexpr int kPageReloadsAllowed = 3;
inline constexpr int64_t kPageReloadWindowMs = 5 * 60 * 1000;

// ---- Record helpers -------------------------------------------------------------------------

inline void PutU32(std::string& out, uint32_t v) {
  char b[4] = {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF),
               char((v >> 24) & 0xFF)};
  out.append(b, 4);
}

inline std::optional<uint32_t> GetU32(std::string_view data, size_t offset) {
  if (offset > data.size() || data.size() - offset < 4) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(data.data() + offset);
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Appends `text` as UTF-16LE units followed by a NUL unit.
inline void PutText(std::string& out, std::u16string_view text) {
  const size_t at = out.size();
  out.resize(at + 2 * text.size() + 2);
  char* p = out.data() + at;
  for (char16_t c : text) {
    *p++ = char(c & 0xFF);
    *p++ = char(c >> 8);
  }
  p[0] = p[1] = '\0';
}

// Reads the NUL-terminated UTF-16LE text at `offset`.  A text without NUL runs to the end of
// the block (an odd last byte is ignored); an offset past the end gives the empty text.
// `next` receives the offset right after the NUL (or the end of the block).  GetTextInto
// reuses the capacity of `out`.
inline void GetTextInto(std::string_view data, size_t offset, std::u16string& out,
                        size_t* next = nullptr) {
  const size_t units = offset < data.size() ? (data.size() - offset) / 2 : 0;
  const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + (units ? offset : 0);
  // Find the NUL unit, four units at a time (a zero 16-bit lane sets its top bit below).
  size_t n = 0;
  for (; n + 4 <= units; n += 4) {
    uint64_t x;
    std::memcpy(&x, p + 2 * n, 8);
    if ((x - 0x0001000100010001ull) & ~x & 0x8000800080008000ull) break;
  }
  while (n < units && (p[2 * n] | p[2 * n + 1]) != 0) ++n;
  out.resize(n);
  if constexpr (std::endian::native == std::endian::little) {
    if (n) std::memcpy(out.data(), p, n * 2);
  } else {
    for (size_t i = 0; i < n; ++i) out[i] = char16_t(p[2 * i] | p[2 * i + 1] << 8);
  }
  if (next) *next = n < units ? offset + 2 * n + 2 : data.size();
}

inline std::u16string GetText(std::string_view data, size_t offset, size_t* next = nullptr) {
  std::u16string out;
  GetTextInto(data, offset, out, next);
  return out;
}

// kCopyViewRect: x, y, width, height, parent window; 20 bytes.
struct ViewRect {
  int32_t x = 0, y = 0, width = 0, height = 0;
  uint32_t parent = 0;
};
inline constexpr size_t kViewRectSize = 20;

inline std::string EncodeViewRect(const ViewRect& r) {
  std::string s;
  PutU32(s, uint32_t(r.x));
  PutU32(s, uint32_t(r.y));
  PutU32(s, uint32_t(r.width));
  PutU32(s, uint32_t(r.height));
  PutU32(s, r.parent);
  return s;
}

inline std::optional<ViewRect> DecodeViewRect(std::string_view data) {
  if (data.size() < kViewRectSize) return std::nullopt;
  ViewRect r;
  r.x = int32_t(*GetU32(data, 0));
  r.y = int32_t(*GetU32(data, 4));
  r.width = int32_t(*GetU32(data, 8));
  r.height = int32_t(*GetU32(data, 12));
  r.parent = *GetU32(data, 16);
  return r;
}

// kCopyUrl, and the reply texts: the text and a NUL; 2 * length + 2 bytes.
inline std::string EncodeText(std::u16string_view text) {
  std::string s;
  s.reserve(text.size() * 2 + 2);
  PutText(s, text);
  return s;
}
inline std::string EncodeUrlBlock(std::u16string_view url) { return EncodeText(url); }

// kCopyNavigate: view id, URL, NUL; 2 * length + 6 bytes.  Also the layout of the
// view-plus-text notifications (kLoadStarted copy-data, kAddressChanged ... kConsoleMessage).
inline std::string EncodeViewText(uint32_t view, std::u16string_view text) {
  std::string s;
  s.reserve(text.size() * 2 + 6);
  PutU32(s, view);
  PutText(s, text);
  return s;
}
inline std::string EncodeNavigate(uint32_t view, std::u16string_view url) {
  return EncodeViewText(view, url);
}

struct ViewText {
  uint32_t view = 0;
  std::u16string text;
};
inline std::optional<ViewText> DecodeViewText(std::string_view data) {
  auto view = GetU32(data, 0);
  if (!view) return std::nullopt;
  return ViewText{*view, GetText(data, 4)};
}

// kCopyScript: view, option, want-reply, frame (f units), NUL, script (s units), NUL;
// 2f + 2s + 16 bytes.  With an empty frame the script starts at byte 14.
struct ScriptRequest {
  uint32_t view = 0;
  uint32_t option = 0;  // the script command's flag, carried as given; unread by our companion
  uint32_t wantReply = 0;
  std::u16string frame;
  std::u16string script;
};
inline constexpr size_t kScriptHeaderSize = 12;

inline std::string EncodeScriptRequest(const ScriptRequest& r) {
  std::string s;
  s.reserve(kScriptHeaderSize + 2 * (r.frame.size() + r.script.size()) + 4);
  PutU32(s, r.view);
  PutU32(s, r.option);
  PutU32(s, r.wantReply);
  PutText(s, r.frame);
  PutText(s, r.script);
  return s;
}

inline std::optional<ScriptRequest> DecodeScriptRequest(std::string_view data) {
  if (data.size() < kScriptHeaderSize) return std::nullopt;
  ScriptRequest r;
  r.view = *GetU32(data, 0);
  r.option = *GetU32(data, 4);
  r.wantReply = *GetU32(data, 8);
  size_t next = kScriptHeaderSize;
  r.frame = GetText(data, kScriptHeaderSize, &next);
  r.script = GetText(data, next);
  return r;
}

// The head kLoadFinished and kNewWindow share: view, a signed number, frame text at 8.
inline void PutViewNumberFrame(std::string& s, uint32_t view, int32_t number,
                               std::u16string_view frame) {
  PutU32(s, view);
  PutU32(s, uint32_t(number));
  PutText(s, frame);
}
// False when `data` is too short for the head; `next` receives the offset after the frame's NUL.
inline bool GetViewNumberFrame(std::string_view data, uint32_t& view, int32_t& number,
                               std::u16string& frame, size_t* next = nullptr) {
  if (data.size() < 8) return false;
  view = *GetU32(data, 0);
  number = int32_t(*GetU32(data, 4));
  frame = GetText(data, 8, next);
  return true;
}

// kLoadFinished: view, status, frame text at 8.
struct LoadFinished {
  uint32_t view = 0;
  int32_t status = 0;
  std::u16string frame;
};
inline std::string EncodeLoadFinished(const LoadFinished& r) {
  std::string s;
  PutViewNumberFrame(s, r.view, r.status, r.frame);
  return s;
}
inline std::optional<LoadFinished> DecodeLoadFinished(std::string_view data) {
  LoadFinished r;
  if (!GetViewNumberFrame(data, r.view, r.status, r.frame)) return std::nullopt;
  return r;
}

// kNewWindow: view, disposition, frame text at 8, then the target URL after the frame's NUL.
struct NewWindow {
  uint32_t view = 0;
  int32_t disposition = 0;
  std::u16string frame;
  std::u16string url;
};
inline std::string EncodeNewWindow(const NewWindow& r) {
  std::string s;
  PutViewNumberFrame(s, r.view, r.disposition, r.frame);
  PutText(s, r.url);
  return s;
}
inline std::optional<NewWindow> DecodeNewWindow(std::string_view data) {
  NewWindow r;
  size_t next = 8;
  if (!GetViewNumberFrame(data, r.view, r.disposition, r.frame, &next)) return std::nullopt;
  r.url = GetText(data, next);
  return r;
}

// ---- Packed second parameters of plain messages ---------------------------------------------

// kLoadState: bits 0-7 loading, 8-15 can go back, 16-23 can go forward (each 0 or non-zero).
struct LoadState {
  bool loading = false, canGoBack = false, canGoForward = false;
};
inline constexpr uint32_t PackLoadState(bool loading, bool back, bool forward) {
  return uint32_t(loading ? 1 : 0) | uint32_t(back ? 1 : 0) << 8 | uint32_t(forward ? 1 : 0) << 16;
}
inline constexpr LoadState UnpackLoadState(uint32_t v) {
  return LoadState{(v & 0xFF) != 0, ((v >> 8) & 0xFF) != 0, ((v >> 16) & 0xFF) != 0};
}

// kContextMenu: low 16 bits editable (boolean), high 16 bits menu flag (signed).
struct ContextMenu {
  bool editable = false;
  int32_t menuFlag = 0;
};
inline constexpr uint32_t PackContextMenu(bool editable, int16_t menuFlag) {
  return uint32_t(editable ? 1 : 0) | uint32_t(uint16_t(menuFlag)) << 16;
}
inline constexpr ContextMenu UnpackContextMenu(uint32_t v) {
  return ContextMenu{(v & 0xFFFF) != 0, int32_t(int16_t(uint16_t(v >> 16)))};
}

// kKeyEvent: bits 0-7 key state flags, 8-15 key type, 16-31 key code (unsigned).
struct KeyEvent {
  int32_t type = 0;   // 0 raw key down, 1 key down, 2 key up, 3 char
  int32_t state = 0;  // modifier flags, 8 bits
  int32_t code = 0;
};
inline constexpr uint32_t PackKey(uint8_t type, uint8_t state, uint16_t code) {
  return uint32_t(state) | uint32_t(type) << 8 | uint32_t(code) << 16;
}
inline constexpr KeyEvent UnpackKey(uint32_t v) {
  return KeyEvent{int32_t((v >> 8) & 0xFF), int32_t(v & 0xFF), int32_t(v >> 16)};
}

}  // namespace mv::viewproto
