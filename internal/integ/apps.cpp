#include "integ/apps.h"

namespace vantorel::integ {

base::json::Value AppDef::ToJSON() const {
  return base::json::Record(
      {{"id", ID}, {"name", Name}, {"icon", Icon}, {"color", Color}, {"chat", Chat}});
}

const std::vector<AppDef>& KnownApps() {
  static const std::vector<AppDef> apps = {
      {"discord",
       "Discord",
       "chat",
       "#5865F2",
       {"discord.exe", "discordptb.exe", "discordcanary.exe"},
       {"discord"},
       {"discord.com"},
       true},
      {"telegram",
       "Telegram",
       "send",
       "#2AABEE",
       {"telegram.exe", "ayugram.exe", "unigram.exe"},
       {"telegram", "unigram"},
       {"web.telegram.org"},
       true},
      {"whatsapp",
       "WhatsApp",
       "phone",
       "#25D366",
       {"whatsapp.exe", "whatsapp.root.exe"},
       {"whatsapp"},
       {"web.whatsapp.com"},
       true},
      {"email",
       "Mail",
       "mail",
       "#F59E0B",
       {"outlook.exe", "olk.exe", "hxoutlook.exe", "thunderbird.exe", "mailbird.exe"},
       {"outlook", "windowscommunicationsapps", "olk", "thunderbird", "mailbird"},
       {"mail.google.com", "outlook.live.com", "outlook.office.com"},
       false},
      {"slack", "Slack", "chat", "#E01E5A", {"slack.exe"}, {"slack"}, {"app.slack.com"}, true},
      {"teams",
       "Teams",
       "people",
       "#7B83EB",
       {"ms-teams.exe", "teams.exe"},
       {"teams"},
       {"teams.microsoft.com"},
       true},
      {"signal", "Signal", "chat", "#3A76F0", {"signal.exe"}, {"signal"}, {}, true},
      {"messenger",
       "Messenger",
       "chat",
       "#A033FF",
       {"messenger.exe"},
       {"messenger"},
       {"www.messenger.com"},
       true},
      {"claude",
       "Claude",
       "spark",
       "#D97757",
       {"claude.exe"},
       {"anthropicclaude", "claude"},
       {"claude.ai"},
       false},
      {"chatgpt",
       "ChatGPT",
       "spark",
       "#10A37F",
       {"chatgpt.exe"},
       {"chatgpt", "openai"},
       {"chatgpt.com"},
       false},
  };
  return apps;
}

const AppDef* FindApp(std::string_view id) {
  for (const auto& a : KnownApps()) {
    if (a.ID == id) return &a;
  }
  return nullptr;
}

}  // namespace vantorel::integ
