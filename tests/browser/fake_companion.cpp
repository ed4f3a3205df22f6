// A scripted stand-in for the companion browser process, used by the browser view tests.
//
// It speaks the control's protocol (base/view_protocol.h): it sends the ready message, creates
// "views" (registered windows that do nothing), answers the queries and script requests, and
// records every message it receives, byte for byte, as one line of the log file named by
// FAKE_COMPANION_LOG (nothing is logged when it is unset or empty):
//   start <pid>                  arg <index> <hex>    env <hex>    cwd <hex>   window <handle>
//   msg <id> <wparam> <lparam> <sent|posted>
//   copy <code> <hex of the block>
// Numbers are decimal, blocks lower-case hex.
//
// FAKE_COMPANION_MODE: "silent" never sends the ready message; "exit" ends at once.
// FAKE_COMPANION_READY_DELAY_MS: wait that long before sending the ready message.
//
// Tests steer it with copy-data kControl to its message window; the block is a text command,
// the result of the copy-data send is the command's answer:
//   msg <id> <w> <l>       send a plain message to the control, answer its result
//   post <id> <w> <l>      post a plain message to the control
//   copy <code> <hex>      send a copy-data message to the control, answer its result
//   reply echo|none|plain  how script requests with want-reply 1 are answered: the text
//                          "reply:" + script (copy-data 0x8847), never, or plain 0x8848
//   reply size <bytes>     answer with a text of <bytes> bytes of UTF-16 (code 0x8868)
//   reply delay <ms>       wait before each reply
//   hang <ms>              stop answering for <ms> when the next script request comes
//   view                   answer the id of the last view created
//   closeview <id>         destroy a view
//   sync                   answer 1
// Control commands are not logged.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/view_protocol.h"
#include "base/winmsg.h"
#include "support/test_bytes.h"

namespace vp = mv::viewproto;
using mv::winmsg::Handle;
using mv::winmsg::Message;
using mv::winmsg::Result;
using mvtest::Hex;

namespace {

constexpr uint32_t kControl = 0x7E01;

FILE* g_log = nullptr;
Handle g_control = 0;
Handle g_window = 0;
Handle g_last_view = 0;

std::string g_reply_mode = "echo";
std::string g_sized_reply;  // the reply block of "reply size"
int g_reply_delay_ms = 0;
int g_hang_ms = 0;
std::vector<std::u16string> g_pending;  // script texts waiting for a reply

std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

void Log(const std::string& line) {
  if (!g_log) return;
  std::fputs(line.c_str(), g_log);
  std::fputc('\n', g_log);
  std::fflush(g_log);
}

Result ViewProc(const Message&) { return 0; }

Result Control(const std::string& command) {
  std::istringstream in(command);
  std::string verb;
  in >> verb;
  if (verb == "msg" || verb == "post") {
    uint32_t id = 0, w = 0, l = 0;
    in >> id >> w >> l;
    if (verb == "post") return mv::winmsg::Post(g_control, id, w, l);
    return mv::winmsg::Send(g_control, id, w, l);
  }
  if (verb == "copy") {
    uint32_t code = 0;
    std::string hex;
    in >> code >> hex;
    return mv::winmsg::SendCopyData(g_control, code, Unhex(hex));
  }
  if (verb == "reply") {
    std::string what;
    in >> what;
    if (what == "size") {
      size_t size = 0;
      in >> size;
      std::u16string text(size / 2, u'a');
      for (size_t i = 0; i < text.size(); ++i) text[i] = char16_t(u'a' + i % 26);
      g_sized_reply = vp::EncodeText(text);
      g_reply_mode = "size";
    } else if (what == "delay") {
      in >> g_reply_delay_ms;
    } else {
      g_reply_mode = what;
    }
    return 1;
  }
  if (verb == "hang") {
    in >> g_hang_ms;
    return 1;
  }
  if (verb == "view") return g_last_view;
  if (verb == "closeview") {
    Handle h = 0;
    in >> h;
    return mv::winmsg::UnregisterWindow(h) ? 1 : 0;
  }
  if (verb == "sync") return 1;
  return 0;
}

Result Proc(const Message& m) {
  if (m.id == mv::winmsg::kCopyData) {
    if (m.code == kControl) return Control(std::string(m.data));
    Log("copy " + std::to_string(m.code) + " " + Hex(m.data));
    if (m.code == vp::kCopyScript) {
      if (g_hang_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(g_hang_ms));
      g_hang_ms = 0;
      auto r = vp::DecodeScriptRequest(m.data);
      if (r && r->wantReply) g_pending.push_back(r->script);
    }
    return 0;
  }
  Log("msg " + std::to_string(m.id) + " " + std::to_string(m.wparam) + " " +
      std::to_string(m.lparam) + (m.sent ? " sent" : " posted"));
  switch (m.id) {
    case vp::kEngineRequest:
      return 0x2121;
    case vp::kCreateView: {
      Handle view = mv::winmsg::RegisterWindow(ViewProc);
      g_last_view = view;
      mv::winmsg::Post(g_control, vp::kViewCreated, 0, view);
      return 0x2222;
    }
    case vp::kCanGoBack:
      return 0x37;
    case vp::kCanGoForward:
      return 0x38;
    default:
      return 0;
  }
}

void SendReplies() {
  std::vector<std::u16string> pending;
  pending.swap(g_pending);
  for (const auto& script : pending) {
    if (g_reply_delay_ms > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(g_reply_delay_ms));
    if (g_reply_mode == "echo") {
      mv::winmsg::SendCopyData(g_control, 0x8847, vp::EncodeText(u"reply:" + script));
    } else if (g_reply_mode == "plain") {
      mv::winmsg::Send(g_control, 0x8848);
    } else if (g_reply_mode == "size") {
      mv::winmsg::SendCopyData(g_control, vp::kReplyText, g_sized_reply);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = std::getenv("FAKE_COMPANION_MODE");
  std::string modeText = mode ? mode : "";
  if (modeText == "exit") return 3;
  const char* logPath = std::getenv("FAKE_COMPANION_LOG");
  if (logPath && *logPath) g_log = std::fopen(logPath, "a");

  Log("start " + std::to_string(::getpid()));
  uint32_t handler = 0;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    Log("arg " + std::to_string(i) + " " + Hex(a));
    if (a.rfind(vp::kOptHandler, 0) == 0)
      handler = uint32_t(std::atoll(a.c_str() + std::strlen(vp::kOptHandler)));
    if (a.rfind(vp::kOptView, 0) == 0)
      g_control = Handle(std::atoll(a.c_str() + std::strlen(vp::kOptView)));
  }
  const char* line = std::getenv(vp::kCommandLineEnv);
  Log("env " + Hex(line ? line : ""));
  char cwd[4096] = "";
  if (!::getcwd(cwd, sizeof cwd)) cwd[0] = 0;
  Log("cwd " + Hex(cwd));

  g_window = mv::winmsg::RegisterWindow(Proc);
  Log("window " + std::to_string(g_window));
  if (const char* delay = std::getenv("FAKE_COMPANION_READY_DELAY_MS"))
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
  if (modeText != "silent") mv::winmsg::Send(g_control, vp::kReady, g_window, handler);

  for (;;) {
    // Requests may also come in while a message is being sent (the ready message, a reply).
    while (!g_pending.empty()) SendReplies();
    mv::winmsg::WaitAndDispatch(1000);
    if (!mv::winmsg::IsWindow(g_control)) return 0;  // the control is gone
  }
}
