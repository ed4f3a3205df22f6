// mvcli chat-scan and post-script: the chat monitor's passes over saved chat containers, and
// the scripts that posting a message runs in the page.
//
//   mvcli chat-scan [--anchor TEXT] [--last-noble NAME] [--recent A,B,...] [--banner FILE]
//                   --container FILE [--container FILE ...]
//
// One monitor pass per container file (UTF-8 HTML, converted as the browser view converts
// page text), carrying the state from pass to pass; the banner file (default: none, an empty
// banner) is read again for every pass.  Prints every queued entry in order as
//   welcome<TAB>level<TAB>nickname, gift<TAB>level<TAB>nickname or
//   chat<TAB>level<TAB>nickname<TAB>text,
// then anchor<TAB>..., last-noble<TAB>... and recent<TAB>a,b,... (the state after the last
// pass).
//
//   mvcli chat-scan --markup today [--seen ID,ID,...] [--recent A,B,...]
//                   --container FILE [--container FILE ...]
//
// The same for the room page the site serves today: one pass of its list reader per file
// (the list's HTML, or a whole page holding it), carrying the seen ids (--seen: the ids the
// pass before saw, in page order) and the recent gift senders.  Prints the queued entries in
// the same format, then seen<TAB>N (how many ids the last pass kept).
//
//   mvcli post-script [--markup classic] MESSAGE
//
// Prints fill<TAB>SCRIPT and click<TAB>SCRIPT: the two scripts, as the companion receives
// them, that posting MESSAGE runs in the page.
//
//   mvcli post-script --markup today [--send-box textarea|editable] MESSAGE
//
// Prints look, fill, click and check, each <TAB>SCRIPT, in the order posting runs them on
// today's page for that send box; the message is cut to what the box takes first.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/mvcli/cli.h"
#include "base/codepage.h"
#include "base/text.h"
#include "chat/barrage_list.h"
#include "chat/barrage_scripts.h"
#include "chat/chat_monitor.h"
#include "chat/page_script.h"

namespace mvcli {
namespace {

constexpr const char* kScanName = "chat-scan";
constexpr const char* kPostName = "post-script";

bool ReadFile(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Page text as the browser view hands it over: UTF-16 from the engine, then the code page.
std::string PageText(const std::string& utf8) { return mv::Utf16ToGbk(mv::Utf8ToUtf16(utf8)); }

const char* KindKey(const std::string& kind) {
  if (kind == mv::kKindWelcome) return "welcome";
  if (kind == mv::kKindGift) return "gift";
  return "chat";
}

void PrintEntries(const std::vector<mv::ChatEntry>& entries) {
  for (const mv::ChatEntry& e : entries) {
    std::string value = EscapeGbkValue(e.level) + "\t" + EscapeGbkValue(e.nickname);
    if (e.kind == mv::kKindChat) value += "\t" + EscapeGbkValue(e.text);
    PrintRaw(KindKey(e.kind), value);
  }
}

// The value of --markup when args hold one: "classic", "today" or another word; "" without.
std::string MarkupArg(const Args& args) {
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--markup") return args[i + 1];
  }
  return {};
}

// The options of chat-scan, given in pairs; which ones a run takes depends on --markup.
struct ScanArgs {
  bool today = false;
  mv::MonitorState classic;      // --anchor, --last-noble, --recent
  mv::BarrageListState listing;  // --seen, --recent
  std::string bannerPath;
  std::vector<std::string> containers;
};

bool ParseScanArgs(const Args& args, ScanArgs& parsed) {
  const std::string markup = MarkupArg(args);
  if (!markup.empty() && markup != "classic" && markup != "today") return false;
  parsed.today = markup == "today";
  for (size_t i = 0; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return false;
    const std::string& a = args[i];
    const std::string& value = args[i + 1];
    if (a == "--markup") {
      // Read above: for today's page every --markup must say today.
      if (parsed.today && value != "today") return false;
    } else if (a == "--recent") {
      parsed.classic.recentGiftSenders = parsed.listing.recentGiftSenders =
          mv::SplitText(ArgToGbk(value), ",");
    } else if (a == "--container") {
      parsed.containers.push_back(value);
    } else if (parsed.today && a == "--seen") {
      parsed.listing.seenIds = mv::SplitText(value, ",");
    } else if (!parsed.today && a == "--anchor") {
      parsed.classic.anchor = ArgToGbk(value);
    } else if (!parsed.today && a == "--last-noble") {
      parsed.classic.lastNobleName = ArgToGbk(value);
    } else if (!parsed.today && a == "--banner") {
      parsed.bannerPath = value;
    } else {
      return false;
    }
  }
  return !parsed.containers.empty();
}

int RunTodayScan(const std::vector<std::string>& containers, mv::BarrageListState state) {
  for (const std::string& path : containers) {
    std::string container;
    if (!ReadFile(path, container)) {
      PrintUtf8("error", "cannot read " + path);
      return 1;
    }
    const mv::BarrageListOutcome out = mv::RunBarrageListPass(PageText(container), state);
    PrintEntries(out.entries);
    state = out.state;
  }
  PrintRaw("seen", std::to_string(state.seenIds.size()));
  return 0;
}

int RunClassicScan(const std::vector<std::string>& containers, const std::string& bannerPath,
                   mv::MonitorState state) {
  for (const std::string& path : containers) {
    std::string banner, container;
    if ((!bannerPath.empty() && !ReadFile(bannerPath, banner)) || !ReadFile(path, container)) {
      PrintUtf8("error", "cannot read " + (ReadFile(path, container) ? bannerPath : path));
      return 1;
    }
    const mv::MonitorOutcome out = mv::RunMonitorPass(PageText(banner), PageText(container), state);
    PrintEntries(out.entries);
    state = out.state;
  }
  PrintGbk("anchor", state.anchor);
  PrintGbk("last-noble", state.lastNobleName);
  std::string recent;
  for (size_t i = 0; i < state.recentGiftSenders.size(); ++i) {
    if (i > 0) recent += ",";
    recent += EscapeGbkValue(state.recentGiftSenders[i]);
  }
  PrintRaw("recent", recent);
  return 0;
}

int RunChatScan(const Args& args) {
  ScanArgs parsed;
  if (!ParseScanArgs(args, parsed)) return UsageError(kScanName);
  if (parsed.today) return RunTodayScan(parsed.containers, parsed.listing);
  return RunClassicScan(parsed.containers, parsed.bannerPath, parsed.classic);
}

int RunPostScript(const Args& args) {
  // A lone argument is the message, whatever it looks like.
  std::string markup = "classic";
  mv::SendBox box = mv::SendBox::kEditable;
  size_t i = 0;
  if (args.size() > 1) {
    for (; i + 1 < args.size(); i += 2) {
      if (args[i] == "--markup" && (args[i + 1] == "classic" || args[i + 1] == "today")) {
        markup = args[i + 1];
      } else if (args[i] == "--send-box" && args[i + 1] == "textarea") {
        box = mv::SendBox::kTextarea;
      } else if (args[i] == "--send-box" && args[i + 1] == "editable") {
        box = mv::SendBox::kEditable;
      } else {
        return UsageError(kPostName);
      }
    }
  }
  if (i + 1 != args.size()) return UsageError(kPostName);
  const std::string message = ArgToGbk(args[i]);
  if (markup == "today") {
    const std::string body = mv::ScriptLiteralBody(mv::CutToSendBox(message));
    PrintGbk("look", mv::LookScript());
    PrintGbk("fill", mv::FillScript(box, body));
    PrintGbk("click", mv::ClickScriptToday());
    PrintGbk("check", mv::CheckScript());
    return 0;
  }
  PrintGbk("fill", mv::SetValueScript(mv::kChatBoxSelector, mv::ScriptLiteralBody(message)));
  PrintGbk("click", mv::ClickScript(mv::kSendButtonSelector));
  return 0;
}

const CommandRegistrar kScan(kScanName,
                             "chat-scan [--markup classic] [--anchor TEXT] [--last-noble NAME] "
                             "[--recent A,B,...] [--banner FILE] --container FILE [--container "
                             "FILE ...] | chat-scan --markup today [--seen ID,ID,...] "
                             "[--recent A,B,...] --container FILE [--container FILE ...]",
                             RunChatScan);
const CommandRegistrar kPost(kPostName,
                             "post-script [--markup classic|today] [--send-box textarea|editable] "
                             "MESSAGE",
                             RunPostScript);

}  // namespace
}  // namespace mvcli
