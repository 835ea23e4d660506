// Nikon's compressed raw data unpacked by our decoder against LibRaw's own nikon_load_raw, on
// the same files: each file RUNS times with each, in turns (the side that goes first alternates),
// the unpack alone timed (the file opened before). Prints the medians and their ratio, and
// whether both gave the same samples.
//   quorvel_auspacken [--runs N] FILE.nef …

#include "develop/dekodieren/raw_laden.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 7;
  std::vector<std::string> dateien;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else dateien.emplace_back(argv[i]);
  }
  if (dateien.empty()) {
    std::fprintf(stderr, "usage: quorvel_auspacken [--runs N] FILE.nef ...\n");
    return 2;
  }
  std::printf("%-44s %10s %10s %7s  %s\n", "file", "LibRaw s", "ours s", "ratio", "samples");
  for (const auto& datei : dateien) {
    std::vector<double> libraw, eigen;
    bool gleich = true, selbst = true;
    for (int r = 0; r < runs; ++r) {
      for (int seite = 0; seite < 2; ++seite) {
        const bool eigener = (seite == 0) == (r % 2 == 0);
        const quorvel::Ausgepackt a = quorvel::_rohdaten_auspacken(datei, eigener);
        if (a.rueckgabe != 0) {
          std::fprintf(stderr, "%s: unpack failed (%d)\n", datei.c_str(), a.rueckgabe);
          return 1;
        }
        (eigener ? eigen : libraw).push_back(a.sekunden);
        if (eigener) selbst = selbst && a.eigener_dekoder;
        static std::vector<std::uint16_t> erste;
        if (r == 0 && seite == 0) erste = a.samples;
        else gleich = gleich && a.samples == erste;
      }
    }
    const std::string name = datei.substr(datei.find_last_of('/') + 1);
    std::printf("%-44s %10.3f %10.3f %7.2f  %s%s\n", name.c_str(), median(libraw), median(eigen),
                median(eigen) / median(libraw), gleich ? "the same" : "DIFFERENT",
                selbst ? "" : " (ours not used)");
    if (!gleich || !selbst) return 1;
  }
  return 0;
}
