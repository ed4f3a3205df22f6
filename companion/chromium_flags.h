// Engine switches the companion adds for itself.
#pragma once

#include <QString>

namespace cefview {

// Returns `existing` (the switches from QTWEBENGINE_CHROMIUM_FLAGS) with "--no-sandbox" added
// when running as root and "--disable-gpu" added when there is no usable GPU, each only when
// it is not there yet.  The caller's own switches are kept in their order.
QString AdjustChromiumFlags(const QString& existing, bool runningAsRoot, bool haveGpu);

// True when a DRI render node is present and the X server offers direct rendering (DRI3 or
// DRI2; Xvfb offers neither), so the engine could use a GPU.
bool HaveGpuDevice();

// Applies AdjustChromiumFlags to the process environment (and turns the sandbox off for
// root); without a session bus, points the bus address at nothing so that no bus is launched.
// Call before the application object exists.
void PrepareEngineEnvironment();

}  // namespace cefview
