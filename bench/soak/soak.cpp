// Soak run: the real marlinview with the rehearsal room for a long stretch, the assistant's
// options all ticked, viewers at a steady rate with one burst.  Reports the resident memory of
// the program and of the companion (with the browser engine's processes under it) at the
// start and the end, posts per minute, entries recognised (from the activity log) against
// entries the room emitted, how soon entries are recognised again after the burst, any post
// that is not a message the assistant builds from an emitted entry, the age of the entry each
// post answered (post time minus the time the room showed the entry; median, p95 and max for
// welcomes, gift thanks and robot answers), the entries let go as too old, and, when the run
// kills the engine, the time from each kill to the room's next post.
//
//   bench_soak [--minutes 10] [--rate 5] [--burst-rate 50] [--burst-seconds 30]
//              [--burst-at SECONDS] [--seed 1] [--pause-scale 1] [--out report.json]
//              [--kill-renderer-every MIN] [--kill-companion-every MIN]
//              [--markup classic|today]
//   bench_soak --analyse FOLDER   (the entries report again, from a finished run's folder)
//
// --kill-renderer-every sends SIGKILL to the companion's page renderers (the
// "QtWebEngineProcess --type=renderer" processes under it), --kill-companion-every to the
// companion ("cefview(e_pair)") itself, every MIN minutes from the start.
//
// Goals: answered-entry age p95 <= 20 s for welcomes and <= 60 s for robot answers at 5
// entries a second; resident memory growth from minute 2 to the end under 10%.
//
// A run leaves the room's record (emitted.json, posts.json, room-start-ms) beside the
// program's folder (with its activity log and log) in build/soak.
// Needs Xvfb, xdotool and ImageMagick's import (for the closing screenshot).
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/rehearsal/room_markup.h"
#include "app/rehearsal/stand_ins.h"
#include "e2e/expected_posts.h"
#include "e2e/session.h"
#include "soak/post_ages.h"
#include "soak/recognition.h"
#include "soak/recognition_today.h"
#include "soak/soak_options.h"
#include "support/private_x_server.h"

namespace {

// Paces the run (a soak run measures over time; tests wait on what they see instead).
void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

using e2e::Cut50;
using e2e::Json;

using soak::Options;

int64_t EpochMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  if (FILE* f = std::fopen(path.c_str(), "w")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

struct Sample {
  double second = 0;
  long programKiB = 0;
  long companionKiB = 0;  // the companion and every process under it
  int64_t emitted = 0;
  int64_t posts = 0;
};

long TreeKiB(pid_t root) {
  long sum = e2e::ResidentKiB(root);
  for (pid_t child : e2e::ChildrenOf(root)) sum += TreeKiB(child);
  return sum;
}

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

// The forms in which the assistant may name a viewer: as the room wrote the nickname, and as
// the browser gives it back in the page's HTML.
std::vector<std::string> Forms(const std::string& raw, bool attribute) {
  const std::string escaped =
      attribute ? mv::rehearsal::EscapeHtmlAttribute(raw) : mv::rehearsal::EscapeHtmlText(raw);
  return escaped == raw ? std::vector<std::string>{raw} : std::vector<std::string>{raw, escaped};
}

std::string RobotQuestion(std::string text) {
  text = ReplaceAll(ReplaceAll(text, "&nbsp;", " "), "??", "");
  text = ReplaceAll(text, "vu", "");
  for (const char* word : {"ip", "笑话", "灵签"}) text = ReplaceAll(text, word, "");
  return text;
}

std::set<std::string> BuildableMessages(const Json& emitted);

// Every message the assistant may build from the emitted entries; on today's page also cut to
// what the send box takes, from the chat text as that page shows it.
std::set<std::string> BuildableMessages(const Json& emitted, bool today) {
  std::set<std::string> out = BuildableMessages(emitted);
  if (!today) return out;
  for (const Json& e : emitted) {
    const std::string text = soak::ShownText(e.value("text", ""));
    if (e.value("kind", "") == "chat" && text.find("vu") != std::string::npos &&
        text.find("※") == std::string::npos) {
      out.insert("@ ※" + e.value("nickname", "") + "※ " +
                 ReplaceAll(mv::rehearsal::RobotAnswerFor(RobotQuestion(text)), "茉莉", "vu"));
    }
  }
  std::set<std::string> cut;
  for (const std::string& m : out) cut.insert(Cut50(m));
  out.insert(cut.begin(), cut.end());
  return out;
}

// Every message the assistant may build from the emitted entries.
std::set<std::string> BuildableMessages(const Json& emitted) {
  std::set<std::string> out;
  for (const Json& e : emitted) {
    const std::string kind = e.value("kind", ""), nick = e.value("nickname", "");
    const std::string text = e.value("text", "");
    if (kind == "enter" || kind == "noble") {
      for (const auto& n : Forms(nick, false)) out.insert("欢迎 ※" + n + "※");
    } else if (kind == "gift") {
      for (const auto& n : Forms(nick, false)) out.insert("感谢 ※" + n + "※ 礼物");
    } else if (kind == "chat" && text.find("vu") != std::string::npos &&
               text.find("※") == std::string::npos) {
      for (const auto& n : Forms(nick, true)) {
        for (const auto& t : Forms(text, false)) {
          out.insert("@ ※" + n + "※ " +
                     ReplaceAll(mv::rehearsal::RobotAnswerFor(RobotQuestion(t)), "茉莉", "vu"));
        }
      }
    }
  }
  return out;
}

// The times at which the program logged that its place in the chat list had left the list.
std::vector<std::string> ReanchorTimes(const std::string& programLog) {
  std::vector<std::string> out;
  std::istringstream lines(e2e::ReadFile(programLog));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find("anchor left the chat list") != std::string::npos && line.size() > 23) {
      out.push_back(line.substr(0, 23));
    }
  }
  return out;
}

std::map<std::string, int> PerMinute(const std::vector<double>& seconds) {
  std::map<std::string, int> out;
  for (double s : seconds) ++out["minute " + std::to_string(int(s / 60) + 1)];
  return out;
}

// The entries part of the report, from what a run leaves behind: the room's emitted entries
// (times counted from `roomStartMs`), the program's activity log and its own log.
Json EntriesReport(const Json& emitted, int64_t roomStartMs,
                   const std::vector<e2e::Activity>& activity, const std::string& programLog,
                   bool today) {
  std::vector<soak::SeenLine> seen;
  for (const auto& a : activity) {
    if (a.event == "seen") seen.push_back({a.time, a.kind, a.level, a.nickname, a.text});
  }
  if (today) {
    const soak::TodayRecognition rec = soak::RecogniseToday(emitted, seen);
    return {{"list",
             {{"emitted", rec.listEmitted},
              {"recognised", rec.listRecognised},
              {"heldBackGifts", rec.heldBackGift},
              {"lost", rec.lost},
              {"lostSamples", rec.lostSamples}}},
            {"seenNotEmitted", rec.seenNotEmitted},
            {"activityLines", activity.size()}};
  }
  const soak::Recognition rec =
      soak::Recognise(emitted, roomStartMs, seen, ReanchorTimes(programLog));
  return {
      {"list",
       {{"emitted", rec.listEmitted},
        {"recognised", rec.listRecognised},
        {"heldBackGifts", rec.heldBackGift},
        {"unrecognisable", rec.unrecognisable},
        {"passedOverAsAnchorMoved", rec.anchorMoved},
        {"lostAsAnchorLeftList", rec.anchorLeftList},
        {"lostAsAnchorLeftListPerMinute", PerMinute(rec.anchorLeftListAt)},
        {"lostWhileAnchorHeld", rec.lostWhileHeld},
        {"lostWhileAnchorHeldPerMinute", PerMinute(rec.lostWhileHeldAt)},
        {"lostWhileAnchorHeldSamples", rec.lostWhileHeldSamples}}},
      {"banner",
       {{"nobles", rec.bannerNobles},
        {"recognised", rec.bannerRecognised},
        {"replacedBeforeRead", rec.bannerReplaced},
        {"replacedBeforeReadPerMinute", PerMinute(rec.bannerReplacedAt)}}},
      {"seenNotEmitted", rec.seenNotEmitted},
      {"activityLines", activity.size()},
  };
}

// The ages of the entries the posts answered, and what was let go as too old.
Json AgesReport(const Json& emitted, int64_t roomStartMs,
                const std::vector<e2e::Activity>& activity, const Json& posts) {
  std::vector<soak::LogLine> lines;
  for (const auto& a : activity) {
    lines.push_back({a.time, a.event, a.kind, a.level, a.nickname, a.text});
  }
  const soak::PostAges ages = soak::MeasurePostAges(emitted, roomStartMs, lines, posts);
  return {
      {"answeredEntryAgeSeconds",
       {{"welcome", soak::ToJson(ages.welcome)},
        {"gift", soak::ToJson(ages.gift)},
        {"robot", soak::ToJson(ages.robot)}}},
      {"postsNotDelivered", ages.notDelivered},
      {"postsWithUnknownEntry", ages.entryUnknown},
      {"droppedAsStale",
       {{"welcome", ages.droppedWelcomes},
        {"gift", ages.droppedGifts},
        {"chat", ages.droppedChatLines}}},
      {"goals",
       {{"welcomeP95AtMost20s", ages.welcome.p95Seconds <= 20},
        {"robotP95AtMost60s", ages.robot.p95Seconds <= 60}}},
  };
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::string error;
  if (!soak::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), o, error)) {
    std::fprintf(stderr, "bench_soak: %s\n", error.c_str());
    return 2;
  }
  if (!o.analyse.empty()) {
    const Json emitted = Json::parse(e2e::ReadFile(o.analyse + "/emitted.json"), nullptr, false);
    const Json posts = Json::parse(e2e::ReadFile(o.analyse + "/posts.json"), nullptr, false);
    const int64_t roomStartMs = std::atoll(e2e::ReadFile(o.analyse + "/room-start-ms").c_str());
    const auto activity =
        e2e::ReadActivityLog(o.analyse + "/program/state/marlinview-activity.log");
    Json report =
        EntriesReport(emitted, roomStartMs, activity, o.analyse + "/program/marlinview.log",
                      e2e::ReadFile(o.analyse + "/markup").rfind("today", 0) == 0);
    report.update(AgesReport(emitted, roomStartMs, activity, posts));
    std::printf("%s\n", report.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
    return 0;
  }
  const double total = o.minutes * 60;
  if (o.burstAt < 0) o.burstAt = total / 2;

  // A screen large enough for the 1600 by 900 main window at (50, 50).
  mvtest::PrivateXServer display;
  if (!display.StartAsDisplay(1920, 1080)) return std::fprintf(stderr, "bench_soak: no Xvfb\n"), 1;
  const std::string work = std::string(MV_SOAK_WORK_DIR);
  e2e::Shell("mkdir -p " + e2e::Quote(work));
  e2e::RoomProcess room;
  if (!room.Start(MV_REHEARSAL_ROOM_PATH,
                  {"--rate", "0", "--seed", std::to_string(o.seed), "--markup", o.markup},
                  work + "/room.log")) {
    return std::fprintf(stderr, "bench_soak: the room did not start\n"), 1;
  }
  e2e::ProgramProcess program;
  if (!program.Start(
          MV_MARLINVIEW_PATH, MV_RUNTIME_DIR, work + "/program", room,
          {"MARLINVIEW_PAUSE_SCALE=" + o.pauseScale,
           // The monitor's notices (its place leaving the list), with their time.
           "QT_LOGGING_RULES=mv.chat.info=true",
           "QT_MESSAGE_PATTERN=%{time yyyy-MM-dd hh:mm:ss.zzz} %{category}: %{message}"}) ||
      !program.FindWindow() ||
      !e2e::WaitUntil([&] { return room.Status().value("polls", 0) > 2; }, 60000)) {
    return std::fprintf(stderr, "bench_soak: the program did not open the room\n"), 1;
  }
  program.TickOptions(true, true, true, "20", "20");
  const int64_t roomStartMs = EpochMs() - room.Status().value("nowMs", int64_t{0});
  std::printf(
      "soak: %.1f min at %.1f/s, burst %.0f/s for %.0f s at %.0f s; pause scale %s;"
      " kills: renderer every %g min, companion every %g min (0: never)\n",
      o.minutes, o.rate, o.burstRate, o.burstSeconds, o.burstAt, o.pauseScale.c_str(),
      o.killRendererEvery, o.killCompanionEvery);
  std::fflush(stdout);

  const auto start = e2e::Clock::now();
  auto now = [&] { return std::chrono::duration<double>(e2e::Clock::now() - start).count(); };
  room.SetRate(o.rate);
  std::vector<Sample> samples;
  bool inBurst = false, burstDone = false;
  double nextSample = 0;
  // Markers after the burst: a chat line of a fresh viewer each second for ten seconds, and
  // how long the activity log took to show each.
  struct Marker {
    std::string nickname;
    double addedAt = 0, seenAt = -1;
  };
  std::vector<Marker> markers;
  const std::vector<soak::Kill> schedule = soak::KillSchedule(o);
  size_t nextKill = 0;
  struct Killed {
    soak::Kill kill;
    double roomSecond = 0;
    std::vector<pid_t> pids;
  };
  std::vector<Killed> killed;
  while (now() < total) {
    const double t = now();
    for (; nextKill < schedule.size() && t >= schedule[nextKill].second; ++nextKill) {
      const soak::Kill& k = schedule[nextKill];
      const auto processes = soak::ReadProcesses();
      const pid_t companion = soak::FindCompanion(processes, program.pid());
      const std::vector<pid_t> pids = k.target == soak::KillTarget::kCompanion
                                          ? std::vector<pid_t>{companion}
                                          : soak::FindRenderers(processes, companion);
      Killed done{k, (EpochMs() - roomStartMs) / 1000.0, {}};
      for (pid_t pid : pids) {
        if (pid > 0 && ::kill(pid, SIGKILL) == 0) done.pids.push_back(pid);
      }
      std::fprintf(stderr, "soak: %3.0f s  killed the %s (%zu process%s)\n", t,
                   soak::KillTargetName(k.target), done.pids.size(),
                   done.pids.size() == 1 ? "" : "es");
      killed.push_back(std::move(done));
    }
    if (t >= nextSample) {
      const pid_t companion = program.Companions().empty() ? 0 : program.Companions()[0];
      const Json status = room.Status();
      samples.push_back({t, e2e::ResidentKiB(program.pid()), companion ? TreeKiB(companion) : 0,
                         status.value("emitted", int64_t{0}), status.value("posts", int64_t{0})});
      nextSample += 10;
      if (samples.size() % 6 == 1) {  // a line a minute for whoever watches a long run
        const Sample& latest = samples.back();
        std::fprintf(stderr,
                     "soak: %3.0f s  marlinview %.1f MB  companion %.1f MB  %lld emitted"
                     "  %lld posts\n",
                     latest.second, latest.programKiB / 1024.0, latest.companionKiB / 1024.0,
                     static_cast<long long>(latest.emitted), static_cast<long long>(latest.posts));
      }
    }
    if (!inBurst && !burstDone && t >= o.burstAt) {
      room.SetRate(o.burstRate);
      inBurst = true;
    }
    if (inBurst && t >= o.burstAt + o.burstSeconds) {
      room.SetRate(o.rate);
      inBurst = false;
      burstDone = true;
    }
    if (burstDone && markers.size() < 10 &&
        (markers.empty() || t - markers.back().addedAt >= 1.0)) {
      Marker m{"复查标记" + std::to_string(900 + markers.size()), t};
      room.Add("chat", m.nickname, 1, "marker");
      markers.push_back(m);
    }
    if (!markers.empty()) {
      const auto activity = program.ReadActivity();
      for (Marker& m : markers) {
        if (m.seenAt >= 0) continue;
        for (const auto& a : activity) {
          if (a.event == "seen" && a.nickname == m.nickname) m.seenAt = now();
        }
      }
    }
    if (!e2e::Alive(program.pid())) {
      std::fprintf(stderr, "bench_soak: marlinview ended during the run\n");
      break;
    }
    SleepMs(markers.empty() || markers.size() == 10 ? 500 : 100);
  }
  room.SetRate(0);
  SleepMs(3000);
  program.Screenshot(work + "/soak-end.png");

  const Json emitted = room.Emitted();
  const Json posts = room.Posts();
  const auto activity = program.ReadActivity();
  WriteFile(work + "/emitted.json", emitted.dump());
  WriteFile(work + "/posts.json", posts.dump());
  WriteFile(work + "/room-start-ms", std::to_string(roomStartMs));
  WriteFile(work + "/markup", o.markup);
  const bool today = o.markup == "today";
  const std::set<std::string> buildable = BuildableMessages(emitted, today);
  std::vector<std::string> strangePosts;
  std::map<std::string, int> perMinute;
  for (const Json& p : posts) {
    const std::string text = p.value("text", "");
    if (!buildable.count(text)) strangePosts.push_back(text);
    ++perMinute["minute " + std::to_string(p.value("t", int64_t{0}) / 60000 + 1)];
  }

  auto sampleAt = [&](double second) {
    const Sample* best = &samples.front();
    for (const Sample& s : samples) {
      if (std::fabs(s.second - second) < std::fabs(best->second - second)) best = &s;
    }
    return *best;
  };
  const Sample first = samples.front(), last = samples.back();
  const Sample minute2 = sampleAt(std::min(120.0, total));
  auto growth = [](long a, long b) { return a ? 100.0 * (b - a) / a : 0.0; };

  Json report = {
      {"minutes", o.minutes},
      {"rate", o.rate},
      {"burst", {{"rate", o.burstRate}, {"seconds", o.burstSeconds}, {"at", o.burstAt}}},
      {"pauseScale", o.pauseScale},
      {"markup", o.markup},
      {"memoryKiB",
       {{"program",
         {{"start", first.programKiB}, {"minute2", minute2.programKiB}, {"end", last.programKiB}}},
        {"companion",
         {{"start", first.companionKiB},
          {"minute2", minute2.companionKiB},
          {"end", last.companionKiB}}}}},
      {"growthFromMinute2Percent",
       {{"program", growth(minute2.programKiB, last.programKiB)},
        {"companion", growth(minute2.companionKiB, last.companionKiB)}}},
      {"posts", posts.size()},
      {"postsPerMinute", perMinute},
      {"postsNotBuildable", strangePosts},
  };
  report.update(
      EntriesReport(emitted, roomStartMs, activity, program.folder() + "/marlinview.log", today));
  report.update(AgesReport(emitted, roomStartMs, activity, posts));
  report["goals"]["memoryGrowthUnder10Percent"] =
      growth(minute2.programKiB, last.programKiB) < 10 &&
      growth(minute2.companionKiB, last.companionKiB) < 10;
  {
    std::vector<double> killSeconds;
    for (const Killed& k : killed) killSeconds.push_back(k.roomSecond);
    const std::vector<double> next = soak::NextPostAfter(killSeconds, posts);
    Json kills = Json::array();
    for (size_t i = 0; i < killed.size(); ++i) {
      kills.push_back({{"target", soak::KillTargetName(killed[i].kill.target)},
                       {"atSecond", std::round(killed[i].kill.second)},
                       {"processes", killed[i].pids.size()},
                       {"nextPostAfterSeconds", next[i] < 0 ? Json(nullptr) : Json(next[i])}});
    }
    report["kills"] = kills;
  }
  Json markerReport = Json::array();
  for (const Marker& m : markers) {
    markerReport.push_back(m.seenAt < 0 ? Json(nullptr) : Json(m.seenAt - m.addedAt));
  }
  report["recognisedAfterBurstSeconds"] = markerReport;
  Json memory = Json::array();
  for (const Sample& s : samples) {
    memory.push_back({std::round(s.second), s.programKiB, s.companionKiB, s.emitted, s.posts});
  }
  report["samples[second,programKiB,companionKiB,emitted,posts]"] = memory;

  const std::string text = report.dump(2, ' ', false, Json::error_handler_t::replace);
  std::printf("%s\n", text.c_str());
  WriteFile(o.out, text);
  return 0;
}
