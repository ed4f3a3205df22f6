// The navigation bar: go, back, forward, refresh, "免费看" (watch through the video-link
// parsing service), the favorites page, and how every address change of the browser view is
// shown in the bar.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/favorites.h"
#include "app/shell/shell_state.h"
#include "app/shell/shell_ui.h"
#include "base/text.h"

namespace mv {

// Seven video sites, in the order they are tested; each a bare host name.  An address is a
// video-site address when it contains one of them anywhere.
const std::vector<Text>& VideoSiteHosts();

// "https://" + ParseHost() + "/?url=": the page address to be parsed is appended as it is.
Text ParseServicePrefix();

// The favorites page's delete links: "dddddd.html" + entry number + "i".
inline constexpr char kDeleteLinkMarker[] = "dddddd.html";

// The favorite number of a delete link in `address`: the leading decimal integer of the
// text between "dddddd.html" and the next "i" (0 when there is none).
int DeleteLinkNumber(const Text& address);

// The site icon's address for a page address: "http://" + the text between the first "//"
// and the next "/" + "/favicon.ico" (always plain http).
Text SiteIconUrl(const Text& address);

struct NavigationHooks {
  // The chat monitor's reset (ChatAnchor := "清屏"); run first on every address change.
  std::function<void()> resetChatAnchor;
  // Fetches the site icon (empty bytes when there is none); empty: FetchSiteIcon.  Must be
  // callable from any thread.
  FetchBytesFn fetchIcon;
  // Runs a job away from the calling thread (the icon fetch); empty: the shared Executor's
  // blocking jobs.
  std::function<void(std::function<void()>)> runInBackground;
};

class Navigation {
 public:
  Navigation(ShellState& state, ViewCommands& view, std::shared_ptr<ShellUi> ui,
             NavigationHooks hooks = {});
  Navigation(const Navigation&) = delete;
  Navigation& operator=(const Navigation&) = delete;

  // ---- The window's thread ----
  // 图形按钮转到 or Enter in 编辑框地址: loads the typed text exactly as it is.
  void Go(const Text& typedAddress);
  // 图形按钮后退, 图形按钮前进, 图形按钮刷新: set HistoryNavFlag, then act on CurrentViewId.
  void Back();
  void Forward();
  void Refresh();
  // "免费看": loads ParseServicePrefix() followed by the text of the address bar.
  void WatchThroughParsingService(const Text& addressBarText);
  // 图形按钮主页: writes the favorites page and loads it.  Nothing before the favorites
  // exist.
  void ShowFavorites();
  // Go, "免费看" and home start a navigation of their own: a HistoryNavFlag still waiting
  // for its load is dropped, so it never acts on the page they open.

  // ---- The browser view's event thread ----
  // The address-change handling.  Never waits for the icon fetch: the fetch runs through
  // runInBackground and its picture reaches the window only while no later address change
  // has happened.  Every address change consumes HistoryNavFlag; only a local page acts on
  // it.
  void OnAddressChanged(const Text& address);
  // The start and the end of a main-frame load: a load that back, forward or refresh started
  // consumes HistoryNavFlag when it ends, so a refresh that leaves the address as it was
  // (no address change) does not leave the flag for the next page.
  void OnMainFrameLoadStarted();
  void OnMainFrameLoadFinished();

 private:
  void ReloadFavoritesPage(const std::shared_ptr<Favorites>& favorites);

  ShellState& state_;
  ViewCommands& view_;
  const std::shared_ptr<ShellUi> ui_;
  NavigationHooks hooks_;
  // Counts the changes of 图片框1's content; an icon fetch shows its picture only while the
  // count is still the one it started with.
  const std::shared_ptr<std::atomic<uint64_t>> iconTicket_ =
      std::make_shared<std::atomic<uint64_t>>(0);
};

}  // namespace mv
