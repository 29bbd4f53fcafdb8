# The Debian packages, made by `cpack -G DEB` (scripts/package.sh):
#   tavrenix_<version>_<arch>.deb   the program, tavrenix-cli, tavrenix-sim with a sample
#                                   image, desktop entry, icon, metainfo, manual pages
#   tavrenix-udev_<version>_all.deb the adapter rules
# Everything installed without a component is the tavrenix component (top CMakeLists.txt).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavrenix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tavrenix developers")
set(CPACK_PACKAGE_CONTACT ${TAVRENIX_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tavrenix udev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TAVRENIX_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_TAVRENIX_PACKAGE_NAME tavrenix)
# The libraries the programs link (Qt 6 among them) come from dpkg-shlibdeps. Qt's
# platform plugins are loaded at run time, so no library names them: the program cannot
# show a window without them. Qt's own translations are loaded at run time too: without
# them every file dialog, question and standard button the screens open speaks English.
set(CPACK_DEBIAN_TAVRENIX_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_TAVRENIX_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-translations-l10n")
set(CPACK_DEBIAN_TAVRENIX_PACKAGE_RECOMMENDS "tavrenix-udev, fonts-dejavu-core")
set(CPACK_DEBIAN_TAVRENIX_DESCRIPTION "service tool for a MODBUS RTU field device
Tavrenix connects to a modular field device over a serial line with MODBUS RTU,
through a USB-RS-485 adapter or a network gateway, reads the device's memory
image, and shows its configuration and its event journal ordered by date,
within a date range, with totals. Images are kept in files, to study a journal
away from the device.

This package holds the program (tavrenix), the command-line tool
(tavrenix-cli; its doctor command tells why a serial port will not open and
prints the fix), and a simulated device on a pseudo-terminal (tavrenix-sim)
with a sample image, to try the tool without a device.")

set(CPACK_DEBIAN_UDEV_PACKAGE_NAME tavrenix-udev)
set(CPACK_DEBIAN_UDEV_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_UDEV_PACKAGE_DEPENDS "udev")
set(CPACK_DEBIAN_UDEV_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_SOURCE_DIR}/debian-udev/postinst ${CMAKE_CURRENT_SOURCE_DIR}/debian-udev/postrm)
set(CPACK_DEBIAN_UDEV_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_UDEV_DESCRIPTION "udev rules for the USB-serial adapters used with Tavrenix
Keeps ModemManager from probing the usual USB-serial adapters (FTDI 0403,
CH340 1a86, CP210x 10c4, PL2303 067b): it would send AT commands to the
device's line and hold the port for seconds after the adapter is plugged in.
Sets the latency timer of FTDI adapters to 1 ms, so that the adapter hands
each answer over at once rather than after up to 16 ms. udev is reloaded on
installation; plug adapters in again to be sure the rules hold.

brltty, the braille display service, takes some CH340 (1a86:7523) and CP210x
(10c4:ea60) adapters for braille displays on systems that ship its udev rules
(85-brltty.rules), and the adapter's port disappears. This package does not
change brltty. To stop it taking these adapters without removing it, copy
its rules file to /etc/udev/rules.d/ and put a # before the lines that name
1a86/7523 and 10c4/ea60 (or, where no braille display is used, link
/etc/udev/rules.d/85-brltty.rules to /dev/null), then reload the rules with
sudo udevadm control --reload-rules and plug the adapter in again. The
command tavrenix-cli doctor prints the exact commands for the adapter at hand.")

include(CPack)
