// Files of the shell beside the program, and the folder where the program keeps its data.
#pragma once

#include <string>

namespace mv {

// The folder of the running executable, without a trailing separator ("" when unknown).
std::string ExecutableDir();

// The data folder's name under the user's data home.
inline constexpr char kDataFolderName[] = "marlinview";

// Where the program keeps what it writes (Collection.ini, sc.html, favicon.ico, gb.png,
// settings.json, rules.json, "User Data"), without a trailing separator.  A program folder the
// user may write to (a build, an unpacked copy) keeps them itself; otherwise (an installed
// program) they go to xdgDataHome + "/marlinview", or home + "/.local/share/marlinview" when
// xdgDataHome is empty or not absolute.  With no usable home either, the program folder.
std::string ChooseDataDir(const std::string& programDir, bool programDirWritable,
                          const std::string& xdgDataHome, const std::string& home);

// Whether the current user may write to dir; a folder without any write bit counts as
// read-only even for root.
bool FolderWritable(const std::string& dir);

// ChooseDataDir for this process ($XDG_DATA_HOME, $HOME, whether the current user may write to
// programDir), creating the data folder (and its parents) when it is missing.
std::string DataDir(const std::string& programDir);

}  // namespace mv
