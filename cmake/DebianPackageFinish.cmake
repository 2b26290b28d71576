# CPack's last step for the Debian packages (CPACK_POST_BUILD_SCRIPTS), for what its DEB generator
# can't do, so the packages are what Debian's own tools (dh_strip, dh_gencontrol) would make:
# - each package gets the Static-Built-Using field, naming the Debian source packages whose code or
#   data is compiled into its program (the header-only libraries; for the app, the icon font it
#   carries as a resource), at the versions this build used; Built-Using is for what a licence
#   needs kept, which none of these does;
# - each program loses its .comment section (the compilers' version strings), as dh_strip strips it;
# - each -dbgsym package gets what Debian's have and CPack's lack: its debug sections compressed
#   (a third of their size), its md5sums listing its own files (CPack writes its build folder's
#   paths there), the debug files not executable, and its documentation folder a link to the main
#   package's (copyright, changelog). CPack names it .ddeb and copies it by that name after this
#   step, so `make package` renames it .deb, as Debian names its own.
# A package is unpacked and packed again, owned by root as CPack makes them, with md5sums of what
# it now holds.
set(hearthwall_packages)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  list(APPEND hearthwall_packages "${package}")
  get_filename_component(folder "${package}" DIRECTORY)
  file(GLOB debug_packages "${folder}/*-dbgsym_*.ddeb")
  list(APPEND hearthwall_packages ${debug_packages})
endforeach()
list(REMOVE_DUPLICATES hearthwall_packages)

find_program(hearthwall_objcopy objcopy REQUIRED)

# ELF files of the tree, by their first four bytes.
function(hearthwall_elf_files tree out)
  file(GLOB_RECURSE candidates LIST_DIRECTORIES false "${tree}/usr/*")
  set(found)
  foreach(candidate IN LISTS candidates)
    if(NOT IS_SYMLINK "${candidate}")
      file(READ "${candidate}" magic LIMIT 4 HEX)
      if(magic STREQUAL "7f454c46")
        list(APPEND found "${candidate}")
      endif()
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

foreach(package IN LISTS hearthwall_packages)
  if(NOT package MATCHES "\\.d?deb$")
    continue()
  endif()
  set(tree "${package}.contents")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${package}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  file(READ "${tree}/DEBIAN/control" control)
  hearthwall_elf_files("${tree}" elf_files)
  if(control MATCHES "\nPackage: [^\n]*-dbgsym\n" OR control MATCHES "^Package: [^\n]*-dbgsym\n")
    string(REGEX MATCH "Package: ([^\n]*)-dbgsym\n" found "${control}")
    set(main "${CMAKE_MATCH_1}")
    foreach(file IN LISTS elf_files)
      execute_process(COMMAND ${hearthwall_objcopy} --compress-debug-sections --remove-section=.comment "${file}"
                      COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
    file(GLOB_RECURSE debug_files "${tree}/usr/lib/debug/*")
    if(debug_files)
      file(CHMOD ${debug_files} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
    if(main AND NOT EXISTS "${tree}/usr/share/doc/${main}-dbgsym")
      file(MAKE_DIRECTORY "${tree}/usr/share/doc")
      file(CREATE_LINK "${main}" "${tree}/usr/share/doc/${main}-dbgsym" SYMBOLIC)
    endif()
  else()
    foreach(file IN LISTS elf_files)
      execute_process(COMMAND ${hearthwall_objcopy} --remove-section=.comment "${file}" COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
    set(static_built_using "${CPACK_HEARTHWALL_STATIC_BUILT_USING}")
    if(control MATCHES "^Package: hearthwall\n" OR control MATCHES "\nPackage: hearthwall\n")
      list(APPEND static_built_using ${CPACK_HEARTHWALL_APP_STATIC_BUILT_USING})
    endif()
    list(SORT static_built_using)
    list(JOIN static_built_using ", " static_built_using)
    if(static_built_using AND NOT control MATCHES "\nStatic-Built-Using:")
      string(REPLACE "\nDescription:" "\nStatic-Built-Using: ${static_built_using}\nDescription:" control "${control}")
      file(WRITE "${tree}/DEBIAN/control" "${control}")
    endif()
  endif()
  set(sums "")
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${tree}" "${tree}/usr/*")
  list(SORT files)
  foreach(file IN LISTS files)
    if(NOT IS_SYMLINK "${tree}/${file}")
      file(MD5 "${tree}/${file}" sum)
      string(APPEND sums "${sum}  ${file}\n")
    endif()
  endforeach()
  file(WRITE "${tree}/DEBIAN/md5sums" "${sums}")
  # Installed-Size of what the package now holds, counted as dpkg-gencontrol counts it: each
  # file's size in KiB, rounded up, and one for each folder and link.
  file(GLOB_RECURSE entries LIST_DIRECTORIES true "${tree}/*")
  set(kib 0)
  foreach(entry IN LISTS entries)
    if(entry MATCHES "/DEBIAN(/|$)")
      continue()
    elseif(IS_SYMLINK "${entry}" OR IS_DIRECTORY "${entry}")
      math(EXPR kib "${kib} + 1")
    else()
      file(SIZE "${entry}" bytes)
      math(EXPR kib "${kib} + (${bytes} + 1023) / 1024")
    endif()
  endforeach()
  file(READ "${tree}/DEBIAN/control" control)
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${kib}\n" control "${control}")
  file(WRITE "${tree}/DEBIAN/control" "${control}")
  execute_process(COMMAND dpkg-deb --root-owner-group --build "${tree}" "${package}" OUTPUT_QUIET
                  COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
