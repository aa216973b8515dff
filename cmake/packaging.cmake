# `cpack -G DEB` in a Linux build folder makes tavelin_<version>_<arch>.deb: the program, its
# menu entry, its autostart entry, its icons, its manual page, and the copyright and changelog
# that Debian asks of every package (lintian checks it in scripts/test).
if(WIN32)
  return()
endif()

include(GNUInstallDirs)
set(linux_dir ${PROJECT_SOURCE_DIR}/app/linux)
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/tavelin)

# The copyright in Debian's machine-readable form, the licence's text taken from LICENSE (past
# its copyright line), each line indented and a blank one as ".".
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE license_lines)
list(FIND license_lines "" first_blank)
math(EXPR first_blank "${first_blank} + 3")
list(SUBLIST license_lines ${first_blank} -1 license_lines)
set(TAVELIN_LICENSE_TEXT "")
foreach(line IN LISTS license_lines)
  if(line STREQUAL "")
    set(line .)
  endif()
  string(APPEND TAVELIN_LICENSE_TEXT " ${line}\n")
endforeach()
string(STRIP "${TAVELIN_LICENSE_TEXT}" TAVELIN_LICENSE_TEXT)
configure_file(${linux_dir}/copyright.in ${CMAKE_CURRENT_BINARY_DIR}/copyright @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright DESTINATION ${doc_dir})

# The changelog's newest entry is this version.
file(STRINGS ${linux_dir}/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^tavelin \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "app/linux/changelog does not begin with version ${PROJECT_VERSION}")
endif()
# The changelog and the manual page compressed as Debian has them: gzip -9, without a time stamp
# or name, so that the package is the same from build to build.
set(compressed "")
foreach(file changelog tavelin.1)
  add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${file}.gz
    COMMAND gzip -9 -n -c ${linux_dir}/${file} > ${CMAKE_CURRENT_BINARY_DIR}/${file}.gz
    DEPENDS ${linux_dir}/${file}
    VERBATIM)
  list(APPEND compressed ${CMAKE_CURRENT_BINARY_DIR}/${file}.gz)
endforeach()
add_custom_target(tavelin_package_docs ALL DEPENDS ${compressed})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${doc_dir})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tavelin.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# An administrator's change to the autostart entry survives an upgrade.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/conffiles "/etc/xdg/autostart/tavelin.desktop\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_PACKAGE_NAME tavelin)
set(CPACK_PACKAGE_VENDOR Tavelin)
# The project itself, at a domain that says there is no mailbox (.invalid): no person to invent.
set(CPACK_PACKAGE_CONTACT "Tavelin <tavelin@tavelin.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keeps the clipboard text of the desktops on one LAN in step")
# Lines of at most 80 characters, as dpkg shows them.
set(CPACK_PACKAGE_DESCRIPTION "Every copied text goes out as one UDP broadcast on port 55564; every machine
running Tavelin puts it on its own clipboard. Works on X11, and on Wayland
desktops whose compositor offers data-control (wlroots compositors such as
Sway, KDE Plasma); elsewhere on Wayland through XWayland.")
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
