# Floors. Every library lives on a floor and may include only its own folder and the floors below
# it; siblings on one floor never see each other. The rule is kept by the compiler rather than by
# review: a library's include path is a folder of its own in the build tree that holds links to
# exactly the folders it may see, so "#include "HearthwallDNS/..."" from the core finds nothing.
#
#   base       plain values and helpers, no system calls
#   platform   every system call, behind narrow interfaces
#   core       the shared model: what the app and the daemon both use
#   HearthwallDNS, (the app's libraries)   side by side on top
#   helper                the daemon's front and program, on HearthwallDNS
#   Hearthwall/services   the app's services, on the app's libraries
#   Hearthwall/viewmodels the views' logic (QtCore only), on the services
#   Hearthwall/app        the Qt Widgets app: the kit (Hearthwall/app/kit), the views, the program
#
# hearthwall_floor_view(<target> <folder>...) gives <target> a view of exactly those folders.
function(hearthwall_floor_view target)
  set(view ${CMAKE_BINARY_DIR}/floors/${target})
  file(MAKE_DIRECTORY ${view})
  foreach(folder ${ARGN})
    if(NOT EXISTS ${view}/${folder})
      # A nested folder (Hearthwall/services) is linked inside a plain folder of the view, so its
      # includes name the whole path and its siblings stay out of sight.
      get_filename_component(parent ${view}/${folder} DIRECTORY)
      file(MAKE_DIRECTORY ${parent})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${view}/${folder} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} PUBLIC ${view})
endfunction()

# One library per floor folder, built from every .cpp below it except its tests/, fakes/ and the
# folders named in EXCLUDE. FLOORS names the folders below it that it may include; LIBS the
# libraries it links (the floors' own libraries and the Debian libraries it uses itself).
function(hearthwall_library name)
  cmake_parse_arguments(ARG "" "" "FLOORS;LIBS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/(tests|fakes)/")
  foreach(excluded ${ARG_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "/${excluded}/")
  endforeach()
  # Static unless BUILD_SHARED_LIBS says otherwise. The tests' build (make test) makes them shared:
  # under the sanitizers every test executable that linked the libraries statically carried its
  # own instrumented copy of them, 150-250 MB each and 9.5 GB in all, more than a CI machine's
  # disk may hold.
  add_library(${name} ${sources})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  hearthwall_floor_view(${name} ${ARG_FLOORS} ${folder})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# One test executable per module: every folder tests/<module>/ becomes <prefix>_<module>_tests,
# labelled <prefix>. Files in tests/support/ are shared by all modules of the folder. Tests see
# what the libraries they link see, plus their own tests/ folder. OWN_MAIN: tests/support/ holds
# the main() (the Qt tests make their application object there) instead of GoogleTest's.
function(hearthwall_tests prefix)
  cmake_parse_arguments(ARG "OWN_MAIN" "" "LIBS" ${ARGN})
  if(NOT HEARTHWALL_TESTS)
    return()
  endif()
  set(root ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  file(GLOB support CONFIGURE_DEPENDS ${root}/support/*.cpp)
  set(support_lib)
  if(support)
    # Shared test doubles are compiled once, not once per test executable.
    set(support_lib ${prefix}_test_support)
    add_library(${support_lib} STATIC ${support})
    target_include_directories(${support_lib} PUBLIC ${root})
    target_link_libraries(${support_lib} PUBLIC ${ARG_LIBS} GTest::gmock)
  endif()
  file(GLOB modules LIST_DIRECTORIES true ${root}/*)
  foreach(dir ${modules})
    if(NOT IS_DIRECTORY ${dir})
      continue()
    endif()
    get_filename_component(module ${dir} NAME)
    if(module STREQUAL "support")
      continue()
    endif()
    file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
    if(NOT sources)
      continue()
    endif()
    set(target ${prefix}_${module}_tests)
    add_executable(${target} ${sources})
    target_include_directories(${target} PRIVATE ${root})
    if(ARG_OWN_MAIN)
      target_link_libraries(${target} PRIVATE ${support_lib} ${ARG_LIBS} GTest::gmock GTest::gtest)
    else()
      target_link_libraries(${target} PRIVATE ${support_lib} ${ARG_LIBS} GTest::gmock GTest::gtest_main)
    endif()
    target_compile_definitions(${target} PRIVATE HEARTHWALL_TEST_DATA="${dir}")
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES LABELS "${prefix};${prefix}_${module}" TIMEOUT 600)
  endforeach()
endfunction()
