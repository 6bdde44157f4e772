#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon {

LibraryVersion Ravlon::get() { return LibraryVersion{5, 0, 4, 8215}; }

}  // namespace Korvane::Ravlon
