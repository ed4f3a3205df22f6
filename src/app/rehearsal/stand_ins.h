// The web services the program talks to, as the rehearsal room stands in for them: the chat
// robot, the translation service, the announcement file and a site icon.  Their answers are
// fixed functions of the request, so tests can tell what the program should post.  Texts are
// UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace mv::rehearsal {

// The chat robot's account, as the program sends it.
inline constexpr char kRobotApiKey[] = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
inline constexpr char kRobotApiSecret[] = "qz7kx2mw9vbn";

// The robot's answer to a question (the decoded "question" value).  Some answers name the
// robot "茉莉"; a question asking about quotes gets an answer full of quotes, backslashes and
// a line break.
std::string RobotAnswerFor(std::string_view question);

// The body answered for a robot request with the given account; an error text for a wrong
// key or secret.
std::string RobotReply(std::string_view question, std::string_view apiKey,
                       std::string_view apiSecret);

// The stand-in "translation" of `q` into the language `to` (a few words of the room's
// phrases put into English, the rest kept as it is).
std::string FakeTranslation(std::string_view q, std::string_view to);

// The translation service's JSON answer, with every character beyond ASCII written as a
// "\u" escape.  An empty query, an unknown target or a signature other than
// md5(appid + q + salt + key) gives the service's error answer instead.
std::string TranslationReply(std::string_view q, std::string_view from, std::string_view to,
                             std::string_view appId, std::string_view salt, std::string_view sign,
                             std::string_view key = {});

// 32 lowercase hex digits of the MD5 of the bytes.
std::string Md5HexOf(std::string_view bytes);

// The announcement file: the three fields, linking to `notesUrl`.
inline constexpr char kAnnouncementTitle[] = "排练房开张：先看助手演练，再进真实直播间";
std::string AnnouncementText(std::string_view title, std::string_view notesUrl);

// A 16x16 PNG: the rehearsal room's site icon.
const std::string& SiteIconPng();

}  // namespace mv::rehearsal
