# The Debian package, built by scripts/package.sh (cpack -G DEB). Its
# library dependencies are computed from the programs (dpkg-shlibdeps); what
# the programs load at run time and dpkg-shlibdeps cannot see is named here:
# Qt SQL's SQLite and PostgreSQL drivers for the production record; and,
# named so that they stay with the feature that needs them, Qt Charts and Qt
# Svg, which draw the charts of halyard-cli's record report.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME halyard)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The KX40x Halyard developers")
set(CPACK_PACKAGE_CONTACT "${HALYARD_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "program KX40x Bluetooth LE chips over a serial port")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${HALYARD_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite, libqt6sql6-psql, libqt6charts6, libqt6svg6, libssl3")
# Help > Help opens the help document with the desktop's viewer.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# cpack puts the summary on the first line itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "KX40x Halyard programs KX40x Bluetooth Low Energy chips through their ROM
bootloader over a serial port (UART): the application, NVDS configuration and
data images, with verify, flash lock and OTA layout.
.
It brings the halyard dialog, with a production station window that programs
board after board on several fixtures, gives every board its own identity and
records what each board got; halyard-cli, the same for terminals and
production scripts; and halyard-sim, a simulated target for trying it all
without hardware.")
include(CPack)
