// Pieces of the program's start that need no window: the files written beside the program,
// the engine's folders and the fatal report's text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"

namespace mv {

// The window's title until a page reports one.
inline constexpr char kInitialWindowTitleUtf8[] = "Marlinview1.0（内部版）";

// Files beside the program that start-up writes when they are missing.
inline constexpr char kDefaultIconFile[] = "/favicon.ico";
inline constexpr char kDeleteImageFile[] = "/gb.png";

// Writes `bytes` to `path` only if no file of that name exists; an existing file is never
// touched, and the file appears complete or not at all.  Answers whether it wrote the file.
bool WriteFileIfMissing(const std::string& path, std::string_view bytes);

// The browser view's cache folder: programDir + "/User Data".
std::string EngineCacheFolder(const std::string& programDir);

// The engine's folder: "./Runtime" (relative to the current directory) when it holds the
// companion program, otherwise the Runtime folder beside the program, so that the program
// also finds its engine when started from another folder.
std::string EngineFolder(const std::string& programDir);

// The fatal report shown when the main window cannot be created: it begins with
// "运行时出错!" and carries the error message (UTF-8 in, UTF-8 out).
std::string FatalReportText(std::string_view errorUtf8);
inline constexpr char kMainWindowLoadErrorUtf8[] = "载入启动窗口失败";
inline constexpr int kFatalExitCode = -1;

// Milliseconds since this process started (to the kernel's clock tick, 10 ms); -1 when
// unknown.  For the start-up's diagnostics.
int64_t MsSinceProcessStart();

}  // namespace mv
