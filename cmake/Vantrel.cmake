# Shared build settings for the project's own targets.

add_library(vantrel_options INTERFACE)
target_compile_options(vantrel_options INTERFACE
  -Wall -Wextra -Wpedantic -Werror
  -Wno-missing-field-initializers)
target_link_libraries(vantrel_options INTERFACE Threads::Threads)

if(VANTREL_SANITIZE)
  set(_san -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_compile_options(${_san})
  add_link_options(${_san})
  # GCC's flow analysis reports false maybe-uninitialized warnings inside the standard
  # library (std::regex, std::optional) once sanitizer instrumentation is in; the plain
  # build still checks our code for it.
  add_compile_options(-Wno-maybe-uninitialized)
endif()
if(VANTREL_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Fuzz targets (fuzz/) need clang's libFuzzer. Every library is instrumented for coverage
# as well, so the fuzzer sees inside the parsers; UB stops the run like a crash does.
option(VANTREL_FUZZ "Build the libFuzzer targets in fuzz/ (clang only)" OFF)
set(VANTREL_FUZZ_ENABLED OFF)
if(VANTREL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(STATUS "VANTREL_FUZZ needs clang; the fuzz targets are left out")
  elseif(VANTREL_SANITIZE OR VANTREL_TSAN)
    message(FATAL_ERROR "VANTREL_FUZZ brings its own sanitizers; leave VANTREL_SANITIZE and VANTREL_TSAN off")
  else()
    set(VANTREL_FUZZ_ENABLED ON)
    add_compile_options(
      "$<$<COMPILE_LANGUAGE:C,CXX>:-fsanitize=fuzzer-no-link,address,undefined>"
      "$<$<COMPILE_LANGUAGE:C,CXX>:-fno-sanitize-recover=undefined>"
      "$<$<COMPILE_LANGUAGE:C,CXX>:-fno-omit-frame-pointer>")
    add_link_options(-fsanitize=address,undefined)
  endif()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/Layers.cmake)

# Every library exports only its own include root: a folder of links under the build tree
# holding one link, named as the folder is included ("common/base", "veraz"), to the
# source folder. A file can therefore include only the modules its target links, and
# linking is held to the layers of cmake/Layers.cmake below.

# vantrel_include_root(<target> <PUBLIC|PRIVATE|INTERFACE> [FOLDER <folder>]): gives
# <target> the include root of <folder> (default: the current source folder).
function(vantrel_include_root target visibility)
  cmake_parse_arguments(ARG "" "FOLDER" "" ${ARGN})
  set(_source "${CMAKE_CURRENT_SOURCE_DIR}")
  if(ARG_FOLDER)
    get_filename_component(_source "${ARG_FOLDER}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  file(RELATIVE_PATH _folder "${PROJECT_SOURCE_DIR}" "${_source}")
  string(REGEX REPLACE "^src/" "" _prefix "${_folder}")
  string(MAKE_C_IDENTIFIER "${_folder}" _root_name)
  set(_root "${PROJECT_BINARY_DIR}/include_roots/${_root_name}")
  set(_link "${_root}/${_prefix}")
  if(NOT IS_SYMLINK "${_link}")
    get_filename_component(_parent "${_link}" DIRECTORY)
    file(MAKE_DIRECTORY "${_parent}")
    file(CREATE_LINK "${_source}" "${_link}" SYMBOLIC)
  endif()
  target_include_directories(${target} ${visibility} "${_root}")
endfunction()

# vantrel_check_layers(): refuses, at configure time, a link from a module to one of the
# same or a higher layer. Called once every folder has been added.
function(vantrel_check_layers)
  get_property(_targets GLOBAL PROPERTY VANTREL_LAYERED_TARGETS)
  foreach(target IN LISTS _targets)
    get_target_property(_folder ${target} VANTREL_FOLDER)
    get_target_property(_deps ${target} VANTREL_DEPS)
    vantrel_layer_of("${_folder}" _own)
    if(_own STREQUAL "" OR NOT _deps)
      continue()
    endif()
    foreach(dep IN LISTS _deps)
      if(NOT TARGET ${dep})
        continue()
      endif()
      get_target_property(_dep_folder ${dep} VANTREL_FOLDER)
      if(NOT _dep_folder)
        continue()
      endif()
      vantrel_layer_of("${_dep_folder}" _theirs)
      if(NOT _theirs STREQUAL "" AND _theirs GREATER_EQUAL _own)
        message(FATAL_ERROR "layer check: ${_folder} (layer ${_own}) may not link ${_dep_folder} "
          "(layer ${_theirs}); a module uses only lower layers (cmake/Layers.cmake)")
      endif()
    endforeach()
  endforeach()
endfunction()

# vantrel_library(NAME <target> [DEPS ...] [EXCLUDE <file> ...]): a static library of
# every .cpp/.c in the current folder (not recursive) but the excluded ones, exporting the
# folder's include root and linking DEPS, which must come from lower layers.
function(vantrel_library)
  cmake_parse_arguments(ARG "" "NAME" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM _sources "${CMAKE_CURRENT_SOURCE_DIR}/${excluded}")
  endforeach()
  if(_sources)
    add_library(${ARG_NAME} STATIC ${_sources})
    target_link_libraries(${ARG_NAME} PUBLIC vantrel_options ${ARG_DEPS})
    vantrel_include_root(${ARG_NAME} PUBLIC)
    set_target_properties(${ARG_NAME} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  else()
    # Headers only.
    add_library(${ARG_NAME} INTERFACE)
    target_link_libraries(${ARG_NAME} INTERFACE vantrel_options ${ARG_DEPS})
    vantrel_include_root(${ARG_NAME} INTERFACE)
  endif()
  file(RELATIVE_PATH _folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  set_target_properties(${ARG_NAME} PROPERTIES VANTREL_FOLDER "${_folder}" VANTREL_DEPS "${ARG_DEPS}")
  set_property(GLOBAL APPEND PROPERTY VANTREL_LAYERED_TARGETS ${ARG_NAME})
endfunction()

# vantrel_tests(NAME <target> [DEPS ...] [ENV VAR=VALUE]): one GoogleTest
# binary of every .cpp in the current folder, registered with CTest test by test.
function(vantrel_tests)
  if(NOT VANTREL_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME;ENV" "DEPS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${ARG_NAME} ${_sources})
  target_link_libraries(${ARG_NAME} PRIVATE vantrel_options vantrel_test_support ${ARG_DEPS}
    GTest::gtest GTest::gmock GTest::gtest_main)
  # Labelled with the binary's name, so a run can pick whole suites (ctest -L). The
  # properties travel as one flat list: an empty value would shift every pair after it,
  # so ENVIRONMENT (one VAR=VALUE) is added only when there is one.
  set(_properties TIMEOUT 300 LABELS ${ARG_NAME})
  if(ARG_ENV)
    list(APPEND _properties ENVIRONMENT ${ARG_ENV})
  endif()
  gtest_discover_tests(${ARG_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${_properties})
endfunction()
