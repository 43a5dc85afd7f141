#pragma once
/// The limits of skill packages.

#include <cstdint>

namespace tarnwick::skills {

/// The largest source an import takes (a folder's total, an archive file, a downloaded body); inclusive.
inline constexpr std::uint64_t import_size_limit = 10'485'760;
/// The most bytes one extraction writes.
inline constexpr std::uint64_t unpacked_bytes_cap = 104'857'600;
/// The most entries an archive's central directory may hold.
inline constexpr std::uint64_t entry_cap = 10'000;

/// The wait for the connection and for every later piece of a download, in milliseconds.
inline constexpr long download_wait_ms = 30'000;

}  // namespace tarnwick::skills
