#include "integ/install.h"

namespace vantorel::integ {

// Linux paths have no short form: the path is its own.
std::string shortPath(const std::string& path) { return path; }

}  // namespace vantorel::integ
