#pragma once
// The settings a photographer chooses, declared once: their values, ranges and defaults. The
// command line checks and shows them, the window's controls offer them, the stages keep to them.

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace quorvel {

// A number's range and default.
template <class T>
struct Bereich {
  T min, max, standard;
  constexpr T begrenzt(T v) const { return v < min ? min : (v > max ? max : v); }
  constexpr bool enthaelt(T v) const { return v >= min && v <= max; }
};

inline constexpr Bereich<int> JPEG_QUALITAET{60, 100, 100};
inline constexpr Bereich<double> SCHAERFE{0.0, 0.6, 0.3};  // 0: no sharpening

// The treatments: exposure only, tone mapping, tone mapping with a gain map for HDR screens.
enum class HdrModus { neutral, brillant, ultrahdr };
// The output sizes: fit into 3840 × 2160, long edge 3840, the developed size.
enum class GroessenModus { tv, kante, original };

// Each value's name on the command line, in the order its help shows them.
inline constexpr std::array<std::pair<HdrModus, std::string_view>, 3> HDR_MODI{
    {{HdrModus::neutral, "neutral"}, {HdrModus::brillant, "brillant"}, {HdrModus::ultrahdr, "ultrahdr"}}};
inline constexpr std::array<std::pair<GroessenModus, std::string_view>, 3> GROESSEN_MODI{
    {{GroessenModus::tv, "tv"}, {GroessenModus::kante, "kante"}, {GroessenModus::original, "original"}}};

template <class Modus, std::size_t N>
constexpr std::string_view name(const std::array<std::pair<Modus, std::string_view>, N>& modi, Modus m) {
  for (const auto& [wert, n] : modi)
    if (wert == m) return n;
  return {};
}
constexpr std::string_view name(HdrModus m) { return name(HDR_MODI, m); }
constexpr std::string_view name(GroessenModus m) { return name(GROESSEN_MODI, m); }

// The value of that name, if there is one.
template <class Modus, std::size_t N>
constexpr std::optional<Modus> modus_aus(const std::array<std::pair<Modus, std::string_view>, N>& modi,
                                         std::string_view n) {
  for (const auto& [wert, name] : modi)
    if (name == n) return wert;
  return std::nullopt;
}

}  // namespace quorvel
