// mvcli robot, translate, md5 and salt: the chat assistant's web services and the pieces of
// the translation request's signature.
//
//   mvcli robot QUESTION          answer<TAB>...   (host: MARLINVIEW_ROBOT_HOST)
//   mvcli translate TEXT TARGET   answer<TAB>...   (host: MARLINVIEW_TRANSLATE_HOST; TARGET is
//                                                   one character such as 英)
//   mvcli md5 TEXT                md5<TAB>32 hexadecimal digits of TEXT's UTF-8 bytes
//   mvcli salt                    salt<TAB>13 digits
#include <string>

#include "app/mvcli/cli.h"
#include "chat/robot.h"
#include "chat/translate.h"

namespace mvcli {
namespace {

int RunRobot(const Args& args) {
  if (args.size() != 1) return UsageError("robot");
  PrintGbk("answer", mv::RobotAnswer(ArgToGbk(args[0])));
  return 0;
}

int RunTranslate(const Args& args) {
  if (args.size() != 2) return UsageError("translate");
  PrintGbk("answer", mv::Translate(ArgToGbk(args[0]), ArgToGbk(args[1])));
  return 0;
}

int RunMd5(const Args& args) {
  if (args.size() != 1) return UsageError("md5");
  PrintGbk("md5", mv::Md5Hex(ArgToGbk(args[0])));
  return 0;
}

int RunSalt(const Args& args) {
  if (!args.empty()) return UsageError("salt");
  PrintGbk("salt", mv::MakeSalt());
  return 0;
}

const CommandRegistrar kRobot("robot", "robot QUESTION", RunRobot);
const CommandRegistrar kTranslate("translate", "translate TEXT TARGET", RunTranslate);
const CommandRegistrar kMd5("md5", "md5 TEXT", RunMd5);
const CommandRegistrar kSalt("salt", "salt", RunSalt);

}  // namespace
}  // namespace mvcli
