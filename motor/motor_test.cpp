#include "motor/motor.h"

#include "testhilfe/testhilfe.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>

namespace quorvel {
namespace {

struct Behandlung {
  HdrModus hdr;
  GroessenModus groesse;
};
void PrintTo(const Behandlung& b, std::ostream* os) { *os << name(b.hdr) << "/" << name(b.groesse); }

class KeinGedaechtnis : public ::testing::TestWithParam<Behandlung> {};

// The engine's store hands memory from one image to the next and, beside a batch's next decode,
// from one file to the next; stages take their images uninitialised. Whatever an image's
// memory held before must never show in a picture: a batch of two files (14-bit lossless,
// then a flat 12-bit uncompressed scene of another size, each decoded beside the other's
// finishing) comes out byte for byte as from an engine whose store keeps nothing.
TEST_P(KeinGedaechtnis, KeptMemoryNeverShowsInThePictures) {
  test::TempOrdner ort;
  const auto roh = ort.pfad() / "roh.nef", szene = ort.pfad() / "szene.nef", flach = ort.pfad() / "flach.nef";
  if (!test::nef_erzeugen(roh, {"--width", "3000", "--height", "2000", "--model", "NIKON Z6_3"}) ||
      !test::nef_verlustfrei(roh, szene, 14, 1008) ||
      !test::nef_erzeugen(flach, {"--width", "2800", "--height", "1860", "--model", "NIKON Z6_3", "--scene", "flat"}))
    GTEST_SKIP() << "the NEF generator is not there";

  Optionen o;
  o.hdr_modus = GetParam().hdr;
  o.groessen_modus = GetParam().groesse;
  const std::vector<std::filesystem::path> dateien = {szene, flach, szene};
  auto umwandeln = [&](std::size_t bloecke, std::size_t bytes) {
    std::map<std::string, Bytes> geschrieben;
    Motor motor([&](const std::filesystem::path& ziel, const Bytes& b) { geschrieben[ziel.filename().string()] = b; },
                {}, bloecke, bytes);
    Reihe reihe(motor, o);
    reihe.vorab(dateien[0]);
    for (std::size_t i = 0; i < dateien.size(); ++i) {
      const auto name = std::to_string(i) + ".jpg";
      const DateiErgebnis d =
          reihe.umwandeln(dateien[i], ort.pfad(), name, i + 1 < dateien.size() ? dateien[i + 1] : std::filesystem::path());
      EXPECT_EQ(d.ausgang, Ausgang::konvertiert) << name << ": " << d.grund;
    }
    return geschrieben;
  };
  const auto behalten = umwandeln(4, std::size_t{1} << 30);
  const auto nichts = umwandeln(0, 0);
  ASSERT_EQ(behalten.size(), dateien.size());
  ASSERT_EQ(nichts.size(), dateien.size());
  for (const auto& [name, bytes] : behalten) EXPECT_TRUE(bytes == nichts.at(name)) << name;
  EXPECT_TRUE(behalten.at("0.jpg") == behalten.at("2.jpg"));  // and the first file again, after the other
}

INSTANTIATE_TEST_SUITE_P(Behandlungen, KeinGedaechtnis,
                         ::testing::Values(Behandlung{HdrModus::brillant, GroessenModus::tv},
                                           Behandlung{HdrModus::ultrahdr, GroessenModus::tv},
                                           Behandlung{HdrModus::neutral, GroessenModus::original}),
                         [](const auto& i) {
                           return std::string(name(i.param.hdr)) + "_" + std::string(name(i.param.groesse));
                         });

}  // namespace
}  // namespace quorvel
