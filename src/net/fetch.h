// Fetching a URL's body and handing a URL to the desktop's default handler.
#pragma once

#include <string_view>

#include "base/text.h"

namespace mv {

// GET of an http:// or https:// URL over HTTP/1.0 (agent "Mozilla/4.0 (compatible; MSIE 6.0;
// Windows NT 5.0)", "Accept: */*", never from a cache, the fragment after "#" not sent,
// redirects followed, the system's proxy settings honoured).  Answers the body whatever the
// status; the part that arrived when the transfer breaks off; empty bytes for an empty or
// unusable URL.  Blocking, bounded by DefaultHttpTimeouts().  Safe to call from any thread.
Bytes FetchUrlBytes(std::string_view url);

// Hands the URL to the desktop's default handler (xdg-open) and returns at once; nothing is
// reported back.
void OpenUrlWithSystem(std::string_view url);

}  // namespace mv
