// The known chat, mail and AI apps: how their programs, notifications and web clients look.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace vantorel::integ {

struct AppDef {
  std::string ID;
  std::string Name;
  std::string Icon;
  std::string Color;
  std::vector<std::string> Exes;  // lower-case program file names
  std::vector<std::string> Keys;  // lower-case fragments of notification application ids
  std::vector<std::string> Web;   // host names of the web client
  bool Chat = false;

  // {"id","name","icon","color","chat"}
  base::json::Value ToJSON() const;
};

// The ten known apps in their fixed order.
const std::vector<AppDef>& KnownApps();
// The known app with this id, if any.
const AppDef* FindApp(std::string_view id);

}  // namespace vantorel::integ
