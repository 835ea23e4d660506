// The lens correction of a build without lensfun (the Windows build until its dependencies
// include lensfun): no lens data, no correction, and the self-test says so.

#include "develop/objektiv.h"

namespace quorvel {

struct Objektivdaten::Db {};

Objektivdaten::Objektivdaten(const std::filesystem::path&) : db_(std::make_unique<Db>()) {}
Objektivdaten::~Objektivdaten() = default;
int Objektivdaten::objektive() const { return 0; }

const Objektivdaten& objektivdaten(const std::filesystem::path& ordner) {
  static const Objektivdaten keine(ordner);
  return keine;
}

std::string lensfun_version() { return {}; }

LinearBild objektiv_korrigieren(LinearBild lin, const ObjektivAngaben&, const Objektivdaten&, Hinweise*,
                                Korrekturen* korrigiert) {
  if (korrigiert) *korrigiert = {};
  return lin;
}

}  // namespace quorvel
