# Debian packages, made by CPack's DEB generator from the same install rules `cmake --install`
# follows, so a package and a build tree's install can't drift apart, and no second build system
# (debian/rules, debhelper) rebuilds the tree:
#   hearthwall-helper   the daemon, its systemd units and the steps around them (packaging/)
#   hearthwall          the desktop app: program, polkit action, vendor table, desktop entry, icon,
#                       AppStream description
# Configure with -DCMAKE_INSTALL_PREFIX=/usr (the Makefile's `package` target does), then `cpack`.
# Dependencies come from the binaries' shared libraries (dpkg-shlibdeps).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME hearthwall)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Hearthwall")
set(CPACK_PACKAGE_CONTACT "Hearthwall developers <hearthwall@velm.invalid>")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://hearthwall.velm.invalid")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)

set(CPACK_COMPONENTS_ALL helper)
set(CPACK_DEBIAN_HELPER_PACKAGE_NAME hearthwall-helper)
set(CPACK_DEBIAN_HELPER_PACKAGE_SECTION net)
# The first line is the package's summary; CPack indents the others as its long description.
set(CPACK_COMPONENT_HELPER_DESCRIPTION "Hearthwall household internet filter: the DNS filter daemon
HearthwallHelper answers DNS on port 53 for the home network, names each client by its MAC
address and filters every lookup by per-person and per-device rules. It runs as the system user
hearthwall-dns; members of the group hearthwall may configure it through its socket.")
# useradd/groupadd (passwd) and systemctl run in the maintainer scripts. Without polkitd the
# daemon can't keep the machine awake; ufw, where a household uses it, gets port 53 opened.
set(CPACK_DEBIAN_HELPER_PACKAGE_DEPENDS "passwd, systemd")
set(CPACK_DEBIAN_HELPER_PACKAGE_RECOMMENDS "polkitd, ufw")
# The triggers: ufw or polkitd installed or upgraded later restarts a running daemon, which then
# opens the DNS port and takes its sleep lock afresh.
set(CPACK_DEBIAN_HELPER_PACKAGE_CONTROL_EXTRA
    "${PROJECT_SOURCE_DIR}/packaging/hearthwall-helper/postinst;${PROJECT_SOURCE_DIR}/packaging/hearthwall-helper/prerm;${PROJECT_SOURCE_DIR}/packaging/hearthwall-helper/postrm;${PROJECT_SOURCE_DIR}/packaging/hearthwall-helper/triggers")
set(CPACK_DEBIAN_HELPER_PACKAGE_CONTROL_STRICT_PERMISSION ON)

if(HEARTHWALL_APP)
  list(APPEND CPACK_COMPONENTS_ALL app)
  set(CPACK_DEBIAN_APP_PACKAGE_NAME hearthwall)
  set(CPACK_DEBIAN_APP_PACKAGE_SECTION net)
  set(CPACK_COMPONENT_APP_DESCRIPTION "Hearthwall household internet filter: the desktop app
Finds the household's devices, maps them to people, edits their rules and schedules, shows what
was blocked, and mirrors device blocks to an OpenWrt router. The filter itself is the
hearthwall-helper package; the app talks to it as a member of the group hearthwall.")

  # The app's lock asks polkit. The daemon is recommended rather than required: the app starts
  # without it and says how to install it.
  # Qt's X11 plugin comes with libqt6gui6; a Wayland session needs qt6-wayland, which Qt loads at
  # run time where dpkg-shlibdeps can't see it.
  set(CPACK_DEBIAN_APP_PACKAGE_RECOMMENDS "hearthwall-helper (= ${PROJECT_VERSION}), polkitd, qt6-wayland")
endif()

include(CPack)
