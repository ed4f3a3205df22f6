// The diagnostic dump of the noble banner: the banner HTML written to the user's desktop
// folder as <name>.txt, never outside that folder.
#pragma once

#include <string>
#include <string_view>

#include "base/text.h"

namespace mv {

// The user's desktop folder: XDG_DESKTOP_DIR from $XDG_CONFIG_HOME/user-dirs.dirs (else
// ~/.config/user-dirs.dirs), "$HOME/..." expanded; else $HOME/Desktop; empty without $HOME.
std::string DesktopFolder();

// The dump's file name for a noble's name (GBK), in UTF-8: the name converted to UTF-16 with
// every "/", "\" and control character (below 0x20, and 0x7F) turned into "_", followed by
// ".txt".  Since ".txt" always follows, the name can neither climb out of the folder ("../x"
// gives ".._x.txt") nor be "." or "..".  Empty for an empty name: nothing is written then.
std::string BannerDumpFileName(std::string_view name);

// Writes `bytes` to folder/BannerDumpFileName(name), replacing the file.  The folder is not
// created; false when it is missing, the name is empty or the write fails.
bool WriteBannerDump(const std::string& folder, std::string_view name, std::string_view bytes);

}  // namespace mv
