#pragma once

// Where the office's own files lie in the LibreOffice installation, all under the one folder
// the build is configured with (QUORVEX_LIBREOFFICE_DIR).

#ifndef QUORVEX_LIBREOFFICE_DIR
#error "QUORVEX_LIBREOFFICE_DIR names the LibreOffice installation; the build defines it"
#endif

namespace quorvex::office_install {

// The office program when none is chosen and none is on the PATH.
inline constexpr const char* kSoffice = QUORVEX_LIBREOFFICE_DIR "/program/soffice";
// The bootstrap file of the UNO runtime the program itself runs to reach the office.
inline constexpr const char* kFundamentalRc = QUORVEX_LIBREOFFICE_DIR "/program/fundamentalrc";
// The installation's configuration, which holds its version.
inline constexpr const char* kMainRegistry = QUORVEX_LIBREOFFICE_DIR "/share/registry/main.xcd";
// The installation's version file, which holds its build id.
inline constexpr const char* kVersionRc = QUORVEX_LIBREOFFICE_DIR "/program/versionrc";

} // namespace quorvex::office_install
