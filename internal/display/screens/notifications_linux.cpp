#include "display/screens/templates.h"

namespace vantorel::display {

// Linux reads the notifications the desktop shows (the session bus), not a database.
std::string_view NotificationsName() { return "desktop notifications"; }

}  // namespace vantorel::display
