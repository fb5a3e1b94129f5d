// The example plug-ins carried in the program: folder name, then file name to bytes.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace vantorel::web {

std::map<std::string, std::map<std::string, std::string_view>> ExamplePlugins();

}  // namespace vantorel::web
