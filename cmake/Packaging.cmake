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
# The Debian revision of this packaging of the version (0.1.0-1); its changelog is
# changelog.Debian.gz. Both packages come from one source, "hearthwall".
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SOURCE hearthwall)
set(hearthwall_package_version ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
set(CPACK_PACKAGE_VENDOR "Hearthwall")
set(CPACK_PACKAGE_CONTACT "Hearthwall developers <hearthwall@velm.invalid>")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://hearthwall.velm.invalid")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The binaries are built with -g (cmake/DebianBuildFlags.cmake) and left unstripped for CPack,
# which splits each one's debug symbols into the package's -dbgsym companion
# (/usr/lib/debug/.build-id/<id>.debug) and strips it; cmake/DebianPackageFinish.cmake then names
# it hearthwall-helper-dbgsym_*.deb and compresses its debug sections, as Debian's are.
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)

# Static-Built-Using: the Debian source packages whose code is compiled into the programs, at the
# versions this build compiled: the header-only libraries (Asio, nlohmann-json) in both, and the
# icon font the app carries as a resource in the app's; added by cmake/DebianPackageFinish.cmake,
# since CPack writes no such field.
function(hearthwall_source_versions out)
  execute_process(COMMAND dpkg-query --show "--showformat=\${source:Package} (= \${source:Version})\n" ${ARGN}
                  OUTPUT_VARIABLE versions OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" versions "${versions}")
  set(${out} "${versions}" PARENT_SCOPE)
endfunction()
hearthwall_source_versions(CPACK_HEARTHWALL_STATIC_BUILT_USING libasio-dev nlohmann-json3-dev)
if(HEARTHWALL_APP)
  hearthwall_source_versions(CPACK_HEARTHWALL_APP_STATIC_BUILT_USING fonts-material-design-icons-iconfont)
endif()
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianPackageFinish.cmake)

set(CPACK_COMPONENTS_ALL helper)
set(CPACK_DEBIAN_HELPER_PACKAGE_NAME hearthwall-helper)
set(CPACK_DEBIAN_HELPER_PACKAGE_SECTION net)
# The first line is the package's summary; CPack indents the others as its long description.
# Lines stay under 80 columns.
set(CPACK_COMPONENT_HELPER_DESCRIPTION "DNS filter daemon of the Hearthwall household internet filter
HearthwallHelper answers DNS on port 53 for the home network, names each
client by its MAC address and filters every lookup by per-person and
per-device rules. It runs as the system user hearthwall-dns; members of the
group hearthwall may configure it through its control socket.")
# systemd-sysusers (the accounts) and systemctl run in the maintainer scripts. Without polkitd the
# daemon can't keep the machine awake; ufw, where a household uses it, gets port 53 opened.
set(CPACK_DEBIAN_HELPER_PACKAGE_DEPENDS "systemd")
set(CPACK_DEBIAN_HELPER_PACKAGE_RECOMMENDS "polkitd, ufw")
# The maintainer scripts carry the unit names of helper/hearthwall-units, the file hearthwall-setup
# sources, written into them here: postrm runs once the installed copy is gone.
file(READ ${PROJECT_SOURCE_DIR}/helper/hearthwall-units HEARTHWALL_UNITS)
set(hearthwall_maintainer_scripts)
foreach(script postinst prerm postrm)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/hearthwall-helper/${script}
                 ${CMAKE_BINARY_DIR}/packaging/hearthwall-helper/${script} @ONLY)
  list(APPEND hearthwall_maintainer_scripts ${CMAKE_BINARY_DIR}/packaging/hearthwall-helper/${script})
endforeach()
set(CPACK_DEBIAN_HELPER_PACKAGE_CONTROL_EXTRA "${hearthwall_maintainer_scripts}")
set(CPACK_DEBIAN_HELPER_PACKAGE_CONTROL_STRICT_PERMISSION ON)

if(HEARTHWALL_APP)
  list(APPEND CPACK_COMPONENTS_ALL app)
  set(CPACK_DEBIAN_APP_PACKAGE_NAME hearthwall)
  set(CPACK_DEBIAN_APP_PACKAGE_SECTION net)
  set(CPACK_COMPONENT_APP_DESCRIPTION "desktop app of the Hearthwall household internet filter
Finds the household's devices, maps them to people, edits their rules and
schedules, shows what was blocked, and mirrors device blocks to an OpenWrt
router. The filter itself is the hearthwall-helper package; the app talks to
it as a member of the group hearthwall.")

  # The app's lock asks polkit. The daemon is recommended rather than required: the app starts
  # without it and says how to install it.
  # Qt's X11 plugin comes with libqt6gui6; a Wayland session needs qt6-wayland, which Qt loads at
  # run time where dpkg-shlibdeps can't see it.
  # This version or a later one: an upgraded daemon keeps the interface an older app knows.
  set(CPACK_DEBIAN_APP_PACKAGE_RECOMMENDS "hearthwall-helper (>= ${hearthwall_package_version}), polkitd, qt6-wayland")
endif()

# What Debian asks of every package beside its files: the copyright (machine-readable), the
# changelog and the programs' manual pages, compressed as dpkg-deb's tools would (gzip -9n: no
# name or time inside, so the same source gives the same package).
set(hearthwall_doc_source ${PROJECT_SOURCE_DIR}/packaging/doc)
set(hearthwall_doc_build ${CMAKE_BINARY_DIR}/packaging-doc)
set(hearthwall_doc_outputs)
foreach(page changelog HearthwallHelper.8 Hearthwall.1)
  add_custom_command(OUTPUT ${hearthwall_doc_build}/${page}.gz
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${hearthwall_doc_build}
                     COMMAND sh -c "gzip -9n -c '${hearthwall_doc_source}/${page}' > '${hearthwall_doc_build}/${page}.gz'"
                     DEPENDS ${hearthwall_doc_source}/${page} VERBATIM)
  list(APPEND hearthwall_doc_outputs ${hearthwall_doc_build}/${page}.gz)
endforeach()
add_custom_target(HearthwallPackageDocs ALL DEPENDS ${hearthwall_doc_outputs})
# A build of the programs alone (make run, then scripts/install-helper.sh) installs them too.
foreach(program HearthwallHelper Hearthwall)
  if(TARGET ${program})
    add_dependencies(${program} HearthwallPackageDocs)
  endif()
endforeach()

set(hearthwall_doc_components helper)
if(HEARTHWALL_APP)
  list(APPEND hearthwall_doc_components app)
endif()
foreach(component ${hearthwall_doc_components})
  if(component STREQUAL "helper")
    set(package hearthwall-helper)
  else()
    set(package hearthwall)
  endif()
  install(FILES ${hearthwall_doc_source}/copyright-${package} RENAME copyright
          DESTINATION share/doc/${package} COMPONENT ${component})
  install(FILES ${hearthwall_doc_build}/changelog.gz RENAME changelog.Debian.gz
          DESTINATION share/doc/${package} COMPONENT ${component})
  # lintian's overrides, each with its reason.
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian/${package}
          DESTINATION share/lintian/overrides COMPONENT ${component})
endforeach()
install(FILES ${hearthwall_doc_build}/HearthwallHelper.8.gz DESTINATION share/man/man8 COMPONENT helper)
if(HEARTHWALL_APP)
  install(FILES ${hearthwall_doc_build}/Hearthwall.1.gz DESTINATION share/man/man1 COMPONENT app)
endif()

include(CPack)
