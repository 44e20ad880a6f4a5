#include "platform/framework/ShownPath.h"

namespace platform {

const char PathSeparator = '\\';

} // namespace platform
