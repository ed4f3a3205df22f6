// Cookie merging: folds the cookies a response set into the cookie string a caller keeps
// between requests ("name=value; name=value", the form of a "Cookie" request header).
#pragma once

#include "base/text.h"

namespace mv {

// Merges `newCookies` into `kept` and returns the merged string.
//  - Every ASCII space and every ideographic space (A1 A1) is removed from both texts, also
//    inside values; both variables are written back without them.
//  - New cookies come first, then the kept cookies whose names (text before the first "=",
//    compared case-sensitively) the new ones do not mention, in their old order.
//  - Items ending in "=deleted" are dropped, exact repeats are removed, items are joined
//    with "; ".
// On return `kept` holds the same merged string.
Text MergeCookies(Text& kept, Text& newCookies);

}  // namespace mv
