#include "app/shell/navigation.h"

#include <utility>

#include "app/shell/window_layout.h"
#include "base/codepage.h"
#include "base/executor.h"
#include "base/log.h"
#include "net/service_hosts.h"

namespace mv {
namespace {

constexpr char kHttp[] = "http";
constexpr char kHtm[] = "htm";

bool Contains(const Text& text, std::string_view needle) { return FindText(text, needle) > 0; }

// The icon fetch waits on the network: it runs among the executor's blocking jobs.
void RunOnExecutor(std::function<void()> job) {
  if (!Executor::Shared().Run(std::move(job), Executor::Kind::kBlocking))
    MV_LOG_INFO(log::kApp) << "no site icon fetch: the program is shutting down";
}

}  // namespace

const std::vector<Text>& VideoSiteHosts() {
  static const std::vector<Text> hosts = {
      "v.qq.com",    "www.iqiyi.com", "v.youku.com",      "www.mgtv.com",
      "tv.sohu.com", "www.le.com",    "www.bilibili.com",
  };
  return hosts;
}

Text ParseServicePrefix() { return "https://" + ParseHost() + "/?url="; }

int DeleteLinkNumber(const Text& address) {
  return TruncateToInt(TextToNumber(TextBetween(address, kDeleteLinkMarker, "i")));
}

Text SiteIconUrl(const Text& address) {
  return "http://" + TextBetween(address, "//", "/") + "/favicon.ico";
}

Navigation::Navigation(ShellState& state, ViewCommands& view, std::shared_ptr<ShellUi> ui,
                       NavigationHooks hooks)
    : state_(state), view_(view), ui_(std::move(ui)), hooks_(std::move(hooks)) {
  if (!hooks_.fetchIcon) hooks_.fetchIcon = FetchSiteIcon;
  if (!hooks_.runInBackground) hooks_.runInBackground = RunOnExecutor;
}

void Navigation::Go(const Text& typedAddress) {
  state_.ClearHistoryNavFlag();
  view_.LoadUrl(state_.CurrentViewId(), typedAddress);
}

void Navigation::Back() {
  state_.SetHistoryNavFlag();
  view_.GoBack(state_.CurrentViewId());
}

void Navigation::Forward() {
  state_.SetHistoryNavFlag();
  view_.GoForward(state_.CurrentViewId());
}

void Navigation::Refresh() {
  state_.SetHistoryNavFlag();
  view_.Reload(state_.CurrentViewId());
}

void Navigation::WatchThroughParsingService(const Text& addressBarText) {
  state_.ClearHistoryNavFlag();
  view_.LoadUrl(state_.CurrentViewId(), ParseServicePrefix() + addressBarText);
}

void Navigation::ShowFavorites() {
  if (std::shared_ptr<Favorites> favorites = state_.GetFavorites()) {
    state_.ClearHistoryNavFlag();
    ReloadFavoritesPage(favorites);
  }
}

void Navigation::OnMainFrameLoadStarted() {
  if (state_.HistoryNavLoadStarted())
    MV_LOG_DEBUG(log::kApp) << "history navigation: its load started";
}

void Navigation::OnMainFrameLoadFinished() {
  if (state_.HistoryNavLoadEnded())
    MV_LOG_DEBUG(log::kApp) << "history navigation: its load ended without an address change";
}

void Navigation::ReloadFavoritesPage(const std::shared_ptr<Favorites>& favorites) {
  // The page's path is a file-system path (UTF-8); the view takes program text.
  const std::string page = favorites->WritePage();
  view_.LoadUrl(state_.CurrentViewId(), Utf8ToGbk(page));
}

void Navigation::OnAddressChanged(const Text& address) {
  // 1. The chat monitor starts over on every address change.
  if (hooks_.resetChatAnchor) hooks_.resetChatAnchor();
  // 2. The bar shows the new address; A is what the bar holds from here on.
  Text a = address;
  ui_->SetAddressText(a);

  // 3. A web address holds "http" anywhere.
  if (Contains(a, kHttp)) {
    // The load that back, forward or refresh asked for has arrived at a web page: its flag
    // is spent and never reaches a later local page.
    if (state_.TakeHistoryNavFlag())
      MV_LOG_DEBUG(log::kApp) << "history navigation: arrived at a web page";
    // 4. The first video-site host found in A.
    bool videoSite = false;
    for (const Text& host : VideoSiteHosts()) {
      if (Contains(a, host)) {
        videoSite = true;
        break;
      }
    }
    // 5. A video page offers "免费看" and the bar shows the page's own address.
    if (videoSite && Contains(a, kHtm)) {
      ui_->SetFreeWatchVisible(true);
      a = ReplaceText(a, ParseServicePrefix(), "");
      ui_->SetAddressText(a);
    } else {
      ui_->SetFreeWatchVisible(false);
    }
    // 6, 7. The site's icon, fetched away from this thread; a later address change makes
    // the picture stale.  Without an icon the window shows the program's default one.
    const uint64_t ticket = ++*iconTicket_;
    auto stillCurrent = [counter = iconTicket_, ticket] { return counter->load() == ticket; };
    if (TextBetween(a, "//", "/").empty()) {
      // "http:///favicon.ico" names no server; asking for it would look up "favicon.ico".
      ui_->SetSiteIcon(Bytes(), stillCurrent);
      return;
    }
    hooks_.runInBackground([url = SiteIconUrl(a), fetch = hooks_.fetchIcon, ui = ui_,
                            stillCurrent] { ui->SetSiteIcon(fetch(url), stillCurrent); });
    return;
  }

  // 8-10. A local page: after back, forward or refresh, or on a delete link, the favorites
  // page is written again and reloaded.
  const std::shared_ptr<Favorites> favorites = state_.GetFavorites();
  bool reload = false;
  if (state_.TakeHistoryNavFlag()) {
    MV_LOG_DEBUG(log::kApp) << "history navigation: arrived at a local page";
    reload = true;
  } else if (Contains(a, kDeleteLinkMarker)) {
    const int n = DeleteLinkNumber(a);
    if (favorites) favorites->Delete(n);
    reload = true;
  }
  if (reload && favorites) ReloadFavoritesPage(favorites);

  // 11. A local page shows an empty bar, no icon and no "免费看".
  ui_->SetAddressText(Text());
  ++*iconTicket_;
  ui_->ClearSiteIcon();
  ui_->SetFreeWatchVisible(false);
}

}  // namespace mv
