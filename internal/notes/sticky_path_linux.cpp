#include "notes/sticky.h"

namespace vantorel::notes {

// Linux has no Sticky Notes app: only a database named in the settings is read.
std::string WindowsPath() { return {}; }

}  // namespace vantorel::notes
