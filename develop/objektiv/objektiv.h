#pragma once
// Lens corrections with lensfun: vignetting, lateral colour (TCA) and distortion of the
// developed picture, in linear light, before tone mapping and scaling.

#include "develop/bilder.h"
#include "develop/hinweise.h"

#include <filesystem>
#include <memory>
#include <string>

namespace quorvel {

// What a raw file says of the camera and the lens that took it.
struct ObjektivAngaben {
  std::string hersteller;  // IFD0 Make ("NIKON CORPORATION")
  std::string kamera;      // IFD0 Model ("NIKON Z6_3")
  // The lens's name: the Exif LensModel, else the name Exiv2 gives Nikon's lens ID in the
  // maker note's lens data; empty when neither names one.
  std::string objektiv;
  double brennweite = 0.0;  // focal length in mm; 0 when unknown
  double blende = 0.0;      // f-number; 0 when unknown
  double abstand = 0.0;     // focus distance in metres; 0 when unknown (taken as far)
};

// Which corrections were applied.
struct Korrekturen {
  bool vignettierung = false, farbsaeume = false, verzeichnung = false;
  bool irgendeine() const { return vignettierung || farbsaeume || verzeichnung; }
};

// The lens database the program carries (lensfun's XML files in one folder).
class Objektivdaten {
 public:
  // Loads every .xml file in ordner; a folder without any leaves the database empty.
  explicit Objektivdaten(const std::filesystem::path& ordner);
  ~Objektivdaten();
  Objektivdaten(const Objektivdaten&) = delete;
  Objektivdaten& operator=(const Objektivdaten&) = delete;

  int objektive() const;  // number of lenses known

 private:
  struct Db;
  std::unique_ptr<Db> db_;
  friend LinearBild objektiv_korrigieren(LinearBild, const ObjektivAngaben&, const Objektivdaten&,
                                         Hinweise*, Korrekturen*);
};

// The database in ordner, loaded on first use and kept for the life of the program (the same
// object for every call with that folder). Thread-safe.
const Objektivdaten& objektivdaten(const std::filesystem::path& ordner);

// lensfun's version, "major.minor.micro".
std::string lensfun_version();

// Corrects the lens's vignetting (where the f-number is known), lateral colour and distortion
// in lin when the database knows the camera and, without doubt, the lens, and the focal length
// is known. The corrected picture keeps lin's size and is scaled so that no empty corner
// remains. Hands lin back untouched otherwise. Notices go to hinweise: what was corrected, or
// that the lens or camera named is unknown; nothing when the file names no lens.
LinearBild objektiv_korrigieren(LinearBild lin, const ObjektivAngaben& angaben,
                                const Objektivdaten& daten, Hinweise* hinweise = nullptr,
                                Korrekturen* korrigiert = nullptr);

}  // namespace quorvel
