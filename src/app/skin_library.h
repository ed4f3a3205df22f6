// The window-skin library the program may carry as an embedded DLL image.
#pragma once

#include "loader/module_loader.h"

namespace mv {

// The program-wide loader object that holds the skin library.  It is never destroyed, so a
// loaded library stays loaded until the process ends.
InMemoryModule& SkinLibrary();

// Loads the embedded skin library image, when the build carries one, and answers whether it
// was loaded.  Start-up goes on whatever the answer.
bool LoadSkinLibrary();

}  // namespace mv
