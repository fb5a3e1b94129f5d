// The shortcut service over an X11 display: its own connection, owned by one thread.
#pragma once

#include <memory>
#include <string>

#include "hotkey/service.h"

namespace vantorel::hotkey {

// Nothing is opened before Start; Start fails when the display cannot be opened.
std::unique_ptr<Service> NewX11(std::string display);

}  // namespace vantorel::hotkey
