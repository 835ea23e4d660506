#include "motor/motor.h"

#include "testhilfe/testhilfe.h"
#include "texte/texte.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// Where an OpenMP team may not end with its thread (MinGW's), a test's engine lives on as the
// program's does: its threads own teams, and a process in which such a thread ended was seen to
// hang at its end under Wine.
struct Behalten {
  std::unique_ptr<Motor>& m;
  ~Behalten() {
    if constexpr (!OPENMP_TEAM_DARF_ENDEN) (void)m.release();
  }
};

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
// finishing, and the third also ahead of its turn) comes out byte for byte as from an engine
// whose store keeps nothing.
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
  auto umwandeln = [&](std::size_t bloecke, std::size_t bytes, bool voraus = false) {
    std::map<std::string, Bytes> geschrieben;
    auto eigen = std::make_unique<Motor>(
        [&](const std::filesystem::path& ziel, const Bytes& b) { geschrieben[ziel.filename().string()] = b; },
        std::filesystem::path(), bloecke, bytes);
    Behalten behalten{eigen};
    Motor& motor = *eigen;
    Reihe reihe(motor, o, voraus);
    reihe.vorab(dateien[0]);
    auto datei = [&](std::size_t i) { return i < dateien.size() ? dateien[i] : std::filesystem::path(); };
    for (std::size_t i = 0; i < dateien.size(); ++i) {
      const auto name = std::to_string(i) + ".jpg";
      const DateiErgebnis d = reihe.umwandeln(dateien[i], ort.pfad(), name, datei(i + 1), datei(i + 2));
      EXPECT_EQ(d.ausgang, Ausgang::konvertiert) << name << ": " << d.grund;
    }
    return geschrieben;
  };
  const auto behalten = umwandeln(4, std::size_t{1} << 30);
  const auto nichts = umwandeln(0, 0);
  // And with the file after the next decoded ahead, beside a file waiting to be finished.
  const auto voraus = umwandeln(4, std::size_t{1} << 30, true);
  ASSERT_EQ(behalten.size(), dateien.size());
  ASSERT_EQ(nichts.size(), dateien.size());
  ASSERT_EQ(voraus.size(), dateien.size());
  for (const auto& [name, bytes] : behalten) {
    EXPECT_TRUE(bytes == nichts.at(name)) << name;
    EXPECT_TRUE(bytes == voraus.at(name)) << name << ", decoded ahead";
  }
  EXPECT_TRUE(behalten.at("0.jpg") == behalten.at("2.jpg"));  // and the first file again, after the other
}

INSTANTIATE_TEST_SUITE_P(Behandlungen, KeinGedaechtnis,
                         ::testing::Values(Behandlung{HdrModus::brillant, GroessenModus::tv},
                                           Behandlung{HdrModus::ultrahdr, GroessenModus::tv},
                                           Behandlung{HdrModus::neutral, GroessenModus::original}),
                         [](const auto& i) {
                           return std::string(name(i.param.hdr)) + "_" + std::string(name(i.param.groesse));
                         });

// Several files in flight, one of which runs short of memory (its output cannot be had the
// first time): every file's lines and result come in the batch's order, and the one that ran
// short is tried again alone in its turn, once the files after it have ended, and converts.
// The files after it keep their place behind it.
TEST(Flug, FileShortOfMemoryBesideOthersIsTriedAgainAloneInItsTurn) {
  test::TempOrdner ort;
  std::vector<std::filesystem::path> dateien;
  for (int i = 0; i < 4; ++i) {
    dateien.push_back(ort.pfad() / fmt::format("f{}.nef", i));
    if (!test::nef_erzeugen(dateien.back(), {"--width", std::to_string(1500 + 64 * i), "--height", "1000"}))
      GTEST_SKIP() << "the NEF generator is not there";
  }
  set_sprache("en");
  std::mutex sperre;
  std::vector<std::string> geschrieben;
  bool einmal_gescheitert = false;
  auto eigen = std::make_unique<Motor>(
      [&](const std::filesystem::path& ziel, const Bytes&) {
        std::lock_guard<std::mutex> l(sperre);
        if (ziel.filename() == "1.jpg" && !einmal_gescheitert) {
          einmal_gescheitert = true;
          throw std::bad_alloc();
        }
        geschrieben.push_back(ziel.filename().string());
      },
      std::filesystem::path());
  Motor& motor = *eigen;
  Behalten behalten{eigen};
  std::vector<std::string> zeilen;  // only ever from the batch's thread
  Optionen o;
  o.progress = [&](const std::string& t) { zeilen.push_back(t); };
  std::vector<std::pair<std::size_t, DateiErgebnis>> ergebnisse;
  {
    Flug flug(motor, o, 4, std::size_t{16} << 30, [&](std::size_t i) { zeilen.push_back(fmt::format("[{}]", i)); });
    for (std::size_t i = 0; i < dateien.size(); ++i) {
      ASSERT_TRUE(flug.frei(1));
      flug.beginnen(i, dateien[i], ort.pfad(), fmt::format("{}.jpg", i), 1);
    }
    while (auto e = flug.weiter(false)) ergebnisse.push_back(std::move(*e));
  }
  ASSERT_EQ(ergebnisse.size(), dateien.size());
  for (std::size_t i = 0; i < dateien.size(); ++i) {
    EXPECT_EQ(ergebnisse[i].first, i);
    EXPECT_EQ(ergebnisse[i].second.ausgang, Ausgang::konvertiert) << i << ": " << ergebnisse[i].second.grund;
  }
  EXPECT_TRUE(einmal_gescheitert);
  // The second try was the last write: the files after it had ended before it began.
  ASSERT_EQ(geschrieben.size(), dateien.size());
  EXPECT_EQ(geschrieben.back(), "1.jpg");
  // Each file's lines between its announcement and the next one's; the second try's in its own.
  const auto stelle = [&](const std::string& z) {
    return std::find(zeilen.begin(), zeilen.end(), z) - zeilen.begin();
  };
  const auto nochmal = stelle("f1.nef: not enough memory beside another file, trying again alone");
  ASSERT_LT(nochmal, static_cast<std::ptrdiff_t>(zeilen.size()));
  EXPECT_LT(stelle("[1]"), nochmal);
  EXPECT_LT(nochmal, stelle("[2]"));
  for (std::size_t i = 0; i < dateien.size(); ++i) {
    const auto a = stelle(fmt::format("[{}]", i));
    const auto fertig = stelle(ergebnisse[i].second.zeile);
    EXPECT_LT(a, fertig) << i;
    if (i + 1 < dateien.size()) {
      EXPECT_LT(fertig, stelle(fmt::format("[{}]", i + 1))) << i;
    }
  }
}

}  // namespace
}  // namespace quorvel
