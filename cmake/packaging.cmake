# `cpack -G DEB` in a Linux build folder makes tavelin_<version>_<arch>.deb: the program, its
# menu entry, its autostart entry and its icons.
if(WIN32)
  return()
endif()

set(CPACK_PACKAGE_NAME tavelin)
set(CPACK_PACKAGE_VENDOR Tavelin)
set(CPACK_PACKAGE_CONTACT "Tavelin <tavelin@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keeps the clipboard text of the desktops on one LAN in step")
set(CPACK_PACKAGE_DESCRIPTION
  "Every copied text goes out as one UDP broadcast on port 55564; every machine running Tavelin puts it on its own clipboard. Works on X11, and on Wayland desktops whose compositor offers data-control (wlroots compositors such as Sway, KDE Plasma); elsewhere on Wayland through XWayland.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The libraries it links come from dpkg-shlibdeps; Qt's X11 and Wayland plugins are loaded at
# run time (without the Wayland one, Qt needs XWayland on a Wayland desktop).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
set(CPACK_STRIP_FILES ON)
include(CPack)
