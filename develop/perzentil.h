#pragma once
// Exact percentiles of large sample sets by selection, never by a full sort.

#include <optional>
#include <span>

namespace quorvel {

// The p-th percentile (p in 0…100) with linear interpolation between closest ranks: with the
// values sorted into v[0…n−1] and k = p/100·(n−1), i = ⌊k⌋, the result is
// v[i] + (v[i+1] − v[i])·(k − i), or v[i] when i = n − 1. Computed in double precision.
// Throws std::invalid_argument for an empty set.
double Perzentil(std::span<const float> werte, double p);

// The same percentile over only those values that are greater than untergrenze; nothing when
// no value is.
std::optional<double> Perzentil_ueber(std::span<const float> werte, double p, float untergrenze);

}  // namespace quorvel
