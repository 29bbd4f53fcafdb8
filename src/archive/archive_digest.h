#pragma once

#include <array>
#include <cstdint>
#include <span>

// SHA-256 (FIPS 180-4): how the archive knows an image it was given before, and a
// configuration it already keeps, without storing either twice.
using sDigest = std::array<uint8_t, 32>;

sDigest Sha256(std::span<const uint8_t> bytes);
