// The two process-wide locks, shared by every server object. std::mutex has a
// constant initialiser, so both exist before the first object is made.
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon {

std::mutex Ravlon::MonitorObject;
std::mutex Ravlon::MonitorObjectII;

}  // namespace Korvane::Ravlon
