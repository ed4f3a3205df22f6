// mvcli favorites: drives the favorites store of a program folder without the window.
//
//   mvcli favorites --dir DIR OP...
//   OP: load | add TITLE ADDRESS | delete N | page
//
// The operations run in order on one list that starts empty, as the window's does before its
// start-up load.  After each one: "op NAME", for add "added true|false", for page "page PATH",
// then every entry as "entry n<TAB>title<TAB>address<TAB>icon".  An add that could not store
// the page (Collection.ini unreadable or not writable) prints "added false" and the entries,
// says why on stderr and ends the run with exit status 1.
#include <cstdio>
#include <string>

#include "app/mvcli/cli.h"
#include "app/shell/favorites.h"

namespace mvcli {
namespace {

constexpr const char* kName = "favorites";

void PrintEntries(const mv::Favorites& favorites) {
  int n = 0;
  for (const mv::FavoriteEntry& e : favorites.Entries()) {
    PrintRaw("entry", std::to_string(++n) + "\t" + EscapeGbkValue(e.title) + "\t" +
                          EscapeGbkValue(e.address) + "\t" + EscapeGbkValue(e.icon));
  }
}

// The entry number of a delete: the argument's leading whole number, as a delete link's.
int EntryNumber(const std::string& arg) {
  const double n = mv::TextToNumber(arg);
  return (n >= -2147483648.0 && n <= 2147483647.0) ? static_cast<int>(n) : 0;
}

// Checks the whole operation list before anything runs, so a mistake changes no file.
bool ValidOperations(const Args& args, size_t from) {
  for (size_t i = from; i < args.size();) {
    const std::string& op = args[i];
    const size_t operands = op == "add" ? 2 : op == "delete" ? 1 : 0;
    if (op != "load" && op != "page" && operands == 0) return false;
    if (i + operands >= args.size()) return false;
    i += operands + 1;
  }
  return true;
}

int RunFavorites(const Args& args) {
  if (args.size() < 3 || args[0] != "--dir" || !ValidOperations(args, 2)) return UsageError(kName);
  mv::Favorites favorites(args[1]);
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& op = args[i];
    PrintRaw("op", op);
    if (op == "load") {
      favorites.Load();
    } else if (op == "add") {
      const mv::AddOutcome outcome =
          favorites.AddCurrentPage(ArgToGbk(args[i + 1]), ArgToGbk(args[i + 2]));
      i += 2;
      PrintRaw("added", outcome == mv::AddOutcome::kAdded ? "true" : "false");
      if (mv::AddFailed(outcome)) {
        PrintEntries(favorites);
        std::fprintf(stderr, "mvcli favorites: %s %s; the favorite was not stored\n",
                     outcome == mv::AddOutcome::kUnreadable ? "cannot read" : "cannot write",
                     favorites.CollectionPath().c_str());
        return 1;
      }
    } else if (op == "delete") {
      favorites.Delete(EntryNumber(args[++i]));
    } else {
      PrintUtf8("page", favorites.WritePage());
    }
    PrintEntries(favorites);
  }
  return 0;
}

const CommandRegistrar kRegistrar(kName,
                                  "favorites --dir DIR OP...  (OP: load | add TITLE ADDRESS | "
                                  "delete N | page)",
                                  RunFavorites);

}  // namespace
}  // namespace mvcli
