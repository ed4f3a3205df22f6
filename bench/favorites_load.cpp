// Loading 20 favorites whose icon servers answer after 200 ms, against the plain sequential
// load (one blocking icon request per line, in file order) over the same servers in the same
// run; and the shell's start-up fetches with an announcement server that never answers.
//
// Goals: the store's load at least 5 times faster than the sequential one, on 20 hosts and on
// one host; announcement plus load under 6 s with the silent announcement server.  Prints the
// median of a few rounds of each and exits 1 when a goal is missed.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/announcement.h"
#include "app/shell/favorites.h"
#include "net/fetch.h"
#include "support/recording_server.h"

namespace {

using mvtest::RecordedRequest;
using mvtest::RecordingServer;
using mvtest::Reply;

constexpr int kFavorites = 20;
constexpr int kIconDelayMs = 200;
constexpr int kRounds = 3;
constexpr double kGoalRatio = 5.0;
constexpr double kStartGoalSeconds = 6.0;

double Seconds(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The load as a single blocking loop: every line's icon fetched in turn, with the fetch
// routine's own bounds only.
std::vector<mv::FavoriteEntry> SequentialLoad(const std::string& dir) {
  std::vector<mv::FavoriteEntry> entries;
  const mv::Text text = mv::TrimText(mv::ReadCollectionText(dir + "/Collection.ini"));
  for (const mv::Text& line : mv::CollectionLines(text)) {
    mv::FavoriteEntry e;
    mv::SplitFavoriteLine(line, e.title, e.address);
    const std::string url = "http://" + mv::FavoriteHost(e.address) + "/favicon.ico";
    e.icon = mv::FetchUrlBytes(url).empty() ? dir + "/favicon.ico" : url;
    if (!e.title.empty() && !e.address.empty()) entries.push_back(std::move(e));
  }
  return entries;
}

struct Comparison {
  double sequential = 0;
  double ours = 0;
  double Ratio() const { return sequential / ours; }
};

// Rounds alternate between the two loads, so both meet the same machine.
Comparison Compare(const std::string& dir) {
  std::vector<double> sequential, ours;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<mv::FavoriteEntry> plain, store;
    sequential.push_back(Seconds([&] { plain = SequentialLoad(dir); }));
    mv::Favorites favorites(dir);
    ours.push_back(Seconds([&] { favorites.Load(); }));
    store = favorites.Entries();
    const bool same =
        plain.size() == store.size() &&
        std::equal(plain.begin(), plain.end(), store.begin(),
                   [](const mv::FavoriteEntry& a, const mv::FavoriteEntry& b) {
                     return a.title == b.title && a.address == b.address && a.icon == b.icon;
                   });
    if (!same) std::fprintf(stderr, "the two loads disagree\n");
  }
  return {Median(sequential), Median(ours)};
}

void WriteCollection(const std::string& dir, const std::vector<std::string>& hosts) {
  std::ofstream out(dir + "/Collection.ini", std::ios::binary | std::ios::trunc);
  for (int i = 0; i < kFavorites; ++i)
    out << "page " << i << "|http://" << hosts[i % hosts.size()] << "/room/" << i << "\r\n";
}

bool Report(const char* what, const Comparison& c) {
  const bool met = c.Ratio() >= kGoalRatio;
  std::printf("%-40s sequential %6.3f s   ours %6.3f s   %5.1fx  (goal >= %.0fx) %s\n", what,
              c.sequential, c.ours, c.Ratio(), kGoalRatio, met ? "ok" : "MISSED");
  return met;
}

}  // namespace

int main() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
  std::string pattern = (std::filesystem::temp_directory_path() / "mv-bench-fav-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 2;
  const std::string dir = pattern;

  const auto slowIcon = [](const RecordedRequest&) {
    Reply r = Reply::Ok(std::string("\0\0\1\0icon", 8));
    r.delayMs = kIconDelayMs;
    return r;
  };
  std::vector<std::unique_ptr<RecordingServer>> servers;
  std::vector<std::string> hosts;
  for (int i = 0; i < kFavorites; ++i) {
    servers.push_back(std::make_unique<RecordingServer>(slowIcon));
    hosts.push_back(servers.back()->HostPort());
  }
  std::printf("%d favorites, icon servers answering after %d ms, median of %d rounds\n", kFavorites,
              kIconDelayMs, kRounds);

  bool met = true;
  WriteCollection(dir, hosts);
  met &= Report("20 favorites on 20 hosts", Compare(dir));
  WriteCollection(dir, {hosts[0]});
  met &= Report("20 favorites on one host", Compare(dir));

  // Start-up: the announcement from a server that accepts and never answers, then the load.
  RecordingServer silent([](const RecordedRequest&) { return Reply::Stall(); });
  WriteCollection(dir, hosts);
  mv::Favorites favorites(dir);
  const double start = Seconds([&] {
    mv::FetchAnnouncement(silent.HostPort());
    favorites.Load();
  });
  const bool startMet = start < kStartGoalSeconds;
  std::printf("%-40s %6.3f s  (goal < %.0f s) %s\n", "start-up fetches, silent announcement", start,
              kStartGoalSeconds, startMet ? "ok" : "MISSED");
  met &= startMet;

  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return met ? 0 : 1;
}
