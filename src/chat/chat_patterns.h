// The patterns the chat monitor runs, as program texts (GBK).  Each is the whole text of the
// pattern; the double quotes inside are part of it.
#pragma once

#include <string>

#include "base/codepage.h"

namespace mv {

// "<h2>([\s\S]{1,50})</h2>": the noble banner's name.
inline const std::string kNoblePattern = "<h2>([\\s\\S]{1,50})</h2>";
// "<li([\s\S]*?)</li>": cuts the chat list into items.
inline const std::string kListPattern = "<li([\\s\\S]*?)</li>";
// "等级：([0-9]*)"[\s\S]*?data-noble="[0-9]*">([\s\S]{1,50})</a><>欢迎来到本直播间<
inline const std::string& kEnterPattern = ProgramText(
    "等级：([0-9]*)\"[\\s\\S]*?data-noble=\"[0-9]*\">([\\s\\S]{1,50})</a><>欢迎来到本直播间<");
// "用户等级：([0-9]*)"[\s\S]*?data-noble="[0-9]*">([\s\S]{1,50})</a><>赠送给主播
inline const std::string& kGiftPattern = ProgramText(
    "用户等级：([0-9]*)\"[\\s\\S]*?data-noble=\"[0-9]*\">([\\s\\S]{1,50})</a><>赠送给主播");
// "等级：([0-9]*)"[\s\S]*?data-nn="([\s\S]{1,50})">[\s\S]*?chatid=[\s\S]*?">([\s\S]*?)<
inline const std::string& kChatPattern = ProgramText(
    "等级：([0-9]*)\"[\\s\\S]*?data-nn=\"([\\s\\S]{1,50})\">[\\s\\S]*?"
    "chatid=[\\s\\S]*?\">([\\s\\S]*?)<");
// What a gift line shows after "赠送给主播", cut into pieces: an image's name (group 1: its
// alt or title), any other tag, or a run of text (group 2).
// <img\b[^>]*?\s(?:alt|title)="([^"]*)"[^>]*>|<[^>]*>|([^<]+)
inline const std::string kGiftPiecePattern =
    "<img\\b[^>]*?\\s(?:alt|title)=\"([^\"]*)\"[^>]*>|<[^>]*>|([^<]+)";
// A piece of a gift line that ends in the count, "x10" or "×10" (group 1: what comes before
// it, group 2: the digits).
// ^([\s\S]*?)\s*[x×]\s*([0-9]+)$
inline const std::string& kGiftCountPattern = ProgramText("^([\\s\\S]*?)\\s*[x×]\\s*([0-9]+)$");

}  // namespace mv
