// Keeps a test program off any proxy configured in the environment: every server of the
// tests is local.  The mains of mv_test_support call it.
#pragma once

namespace mvtest {

// Removes the proxy variables (http_proxy, HTTPS_PROXY, no_proxy, ...) before the tests run.
void KeepOffSystemProxy();

}  // namespace mvtest
