/*
 * Builds the engine's switch string and environment before start-up. Running as root turns the
 * sandbox off. A machine lacking either a DRI render node or an X server offering DRI3 or DRI2
 * gets GPU use turned off. A missing session bus address is pointed at a path that cannot connect.
 */
#include "chromium_flags.h"

#include <unistd.h>
#include <xcb/xcb.h>

#include <QDir>
#include <QStringList>
#include <cstdlib>
#include <cstring>

namespace cefview {
namespace {

bool HasSwitch(const QStringList& parts, const QString& name) {
  for (const QString& p : parts) {
    // Matches a bare switch or one with a value, so "--disable-gpu=1" counts as present but
    // "--disable-gpus" does not.
    if (p == name || p.startsWith(name + u'=')) return true;
  }
  return false;
}

}  // namespace

QString AdjustChromiumFlags(const QString& existing, bool runningAsRoot, bool haveGpu) {
  // Splitting on single spaces with empty parts dropped means runs of spaces collapse to one in
  // the result.
  QStringList parts = existing.split(u' ', Qt::SkipEmptyParts);
  if (runningAsRoot && !HasSwitch(parts, QStringLiteral("--no-sandbox"))) {
    parts << QStringLiteral("--no-sandbox");
  }
  if (!haveGpu && !HasSwitch(parts, QStringLiteral("--disable-gpu"))) {
    parts << QStringLiteral("--disable-gpu");
  }
  return parts.join(u' ');
}

namespace {

bool XServerHasDirectRendering() {
  // Connects to the display named by DISPLAY; without a display there is no direct rendering.
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    return false;
  }
  bool found = false;
  for (const char* name : {"DRI3", "DRI2"}) {
    xcb_query_extension_reply_t* reply = xcb_query_extension_reply(
        c, xcb_query_extension(c, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    if (reply && reply->present) found = true;
    // free accepts null, so a failed query needs no extra branch.
    std::free(reply);
  }
  xcb_disconnect(c);
  return found;
}

}  // namespace

bool HaveGpuDevice() {
  const QStringList nodes =
      QDir(QStringLiteral("/dev/dri")).entryList({QStringLiteral("renderD*")}, QDir::System);
  // The device check comes first and skips the X round trip when there is no render node.
  return !nodes.isEmpty() && XServerHasDirectRendering();
}

void PrepareEngineEnvironment() {
  const bool root = ::geteuid() == 0;
  const QString flags = AdjustChromiumFlags(qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS"),
                                            root, HaveGpuDevice());
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.toUtf8());
  if (root) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  // Without a session bus the bus library would fork a launcher to start one (which may
  // linger after us); an address that cannot connect makes it give up at once.
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null");
  }
}

}  // namespace cefview
