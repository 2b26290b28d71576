# Debian's build flags for the packages: what dpkg-buildflags gives with every hardening feature
# (the stack protector, _FORTIFY_SOURCE=2, format checks, read-only relocations and BIND_NOW; PIE
# is the compiler's own default on Debian), as Debian's packages are built, -g included: the
# packages' binaries are stripped and their debug symbols go to the -dbgsym package, found by each
# binary's build id, so a crash report can be read. Its -O2 is left out: the build type decides
# the optimisation (Release: -O3). On by default where the build installs under /usr, as the
# package builds do (make package, the system test); the tests' sanitizer build brings its own
# instrumentation.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr" AND NOT HEARTHWALL_SANITIZE)
  set(hearthwall_debian_flags_default ON)
else()
  set(hearthwall_debian_flags_default OFF)
endif()
option(HEARTHWALL_DEBIAN_BUILD_FLAGS "Build with dpkg-buildflags' flags, every hardening feature on"
       ${hearthwall_debian_flags_default})

if(HEARTHWALL_DEBIAN_BUILD_FLAGS)
  find_program(HEARTHWALL_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all "DEB_CXXFLAGS_MAINT_STRIP=-O2"
              ${HEARTHWALL_DPKG_BUILDFLAGS} --get ${kind}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE flags
      OUTPUT_STRIP_TRAILING_WHITESPACE
      COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    if(kind STREQUAL "LDFLAGS")
      add_link_options(${flags})
    else()
      add_compile_options(${flags})
    endif()
    message(STATUS "Debian build flags, ${kind}: ${flags}")
  endforeach()
endif()
