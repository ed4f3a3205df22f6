#include "support/html_escape.h"

namespace mvtest {
namespace {

// The entity for each character of `special` found in `text`; other characters pass.
std::string Escape(std::string_view text, std::string_view special) {
  static constexpr std::string_view kEntities[][2] = {
      {"&", "&amp;"}, {"<", "&lt;"}, {">", "&gt;"}, {"\"", "&quot;"}};
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    std::string_view piece(&c, 1);
    if (special.find(c) != std::string_view::npos) {
      for (const auto& [from, to] : kEntities)
        if (from == piece) piece = to;
    }
    out += piece;
  }
  return out;
}

}  // namespace

std::string HtmlText(std::string_view text) { return Escape(text, "&<>"); }

std::string HtmlAttribute(std::string_view value) { return Escape(value, "&\""); }

}  // namespace mvtest
