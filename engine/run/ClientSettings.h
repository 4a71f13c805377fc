// What the launch text says about the game client a run hands over to, and
// the caption of the window shown meanwhile: the front ends' part of it.
//
// A plain value. The program builds it once from its command line (app/);
// the console and the window take it for their hand-off, the engine never
// reads it. What the run itself needs is RunSettings.
#pragma once

#include <cstdint>
#include <string>

#include "engine/text/Language.h"

namespace updater {

struct ClientSettings {
  std::string execute;       // "execute=": client program, relative to the client's directory
  std::string error;         // "error=": address for the player when the client program is
                             // missing or does not start
  std::uint16_t kindid = 0;  // "kindid=": with "class=", a running client is notified instead
  std::uint16_t serverid = 0;
  std::string className;                 // "class=": window class of a running client
  std::string title;                     // "title=": window caption; empty means "自动更新"
  Language language = kDefaultLanguage;  // the player's texts: "lang=", else the system's
};

}  // namespace updater
