#pragma once
// What the two update commands tell the page. Each prefix is followed by the update facility's
// own text.

#include <string>
#include <string_view>

namespace vorn::updater {

inline constexpr std::string_view DEFAULT_UPDATE_NOTES =
    "Perbaikan dan peningkatan Vorn AI Desktop.";

inline constexpr std::string_view CHECKER_CANNOT_START_PREFIX =
    "Pemeriksa pembaruan tidak dapat dimulai: ";
inline constexpr std::string_view INSTALLER_CANNOT_START_PREFIX =
    "Pemasang pembaruan tidak dapat dimulai: ";
inline constexpr std::string_view CHECK_FAILED_PREFIX = "Pembaruan belum dapat diperiksa: ";
inline constexpr std::string_view NO_LONGER_OFFERED_TEXT =
    "Pembaruan tidak lagi tersedia. Versi aplikasi mungkin sudah terbaru.";
inline constexpr std::string_view INSTALL_FAILED_PREFIX = "Pembaruan gagal dipasang: ";
// After INSTALL_FAILED_PREFIX when the new version is in place but cannot be started.
inline constexpr std::string_view RESTART_FAILED_PREFIX =
    "versi baru sudah terpasang, tetapi program tidak dapat dimulai ulang: ";

// "Versi terbaru berubah menjadi <offered>. Periksa pembaruan kembali."
inline std::string version_changed_text(std::string_view offered) {
    return "Versi terbaru berubah menjadi " + std::string(offered) + ". Periksa pembaruan kembali.";
}

}  // namespace vorn::updater
