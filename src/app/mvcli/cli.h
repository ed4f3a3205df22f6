// Shared pieces of the mvcli probe: subcommand registration and the output format.
//
// Every output line is key<TAB>value.  In values backslash, tab, CR and LF are written as
// \\, \t, \r, \n, and bytes that cannot be shown as UTF-8 as \xHH.  Arguments and standard
// input are UTF-8; subcommands convert them to GBK as the program would.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mvcli {

using Args = std::vector<std::string>;  // arguments after the subcommand name
using CommandFn = std::function<int(const Args& args)>;

// Registers a subcommand; define one static instance per subcommand file.
struct CommandRegistrar {
  CommandRegistrar(const char* name, std::string usage, CommandFn run);
};

// Prints the subcommand's usage line to stderr and returns exit status 2.
int UsageError(const char* name);

// Escapes a UTF-8 value (invalid UTF-8 bytes become \xHH).
std::string EscapeUtf8Value(std::string_view utf8);
// Escapes a program text in GBK (converted to UTF-8; bytes that do not form a GBK character
// become \xHH).
std::string EscapeGbkValue(std::string_view gbk);

// key<TAB>value lines.
void PrintGbk(std::string_view key, std::string_view gbkValue);
void PrintUtf8(std::string_view key, std::string_view utf8Value);
void PrintRaw(std::string_view key, std::string_view alreadyEscaped);

// Conversions of arguments and input.
std::string ArgToGbk(std::string_view utf8);
std::string ReadStdin();
// "\r\n" written literally (backslash r backslash n) stands for a line break.
std::string ExpandLiteralLineBreaks(std::string_view text);

}  // namespace mvcli
