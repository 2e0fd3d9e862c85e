# quor_subsystem(<folder> DEPENDS <targets...>)
# One static library per subsystem folder under src/, named quor_<folder>,
# built from every .cpp below that folder (less those matching EXCLUDE_REGEX,
# which a lower library of the same folder builds).
function(quor_subsystem name)
  cmake_parse_arguments(ARG "" "EXCLUDE_REGEX" "DEPENDS" ${ARGN})
  if(NOT ARG_EXCLUDE_REGEX)
    set(ARG_EXCLUDE_REGEX "^$")
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE_REGEX}")
  if(sources)
    add_library(quor_${name} STATIC ${sources})
    target_link_libraries(quor_${name} PUBLIC quor_flags ${ARG_DEPENDS})
  else()
    # A subsystem whose folder has no sources yet links as its dependencies.
    add_library(quor_${name} INTERFACE)
    target_link_libraries(quor_${name} INTERFACE quor_flags ${ARG_DEPENDS})
  endif()
endfunction()

# quor_subsystem_tests(<folder> DEPENDS <targets...>)
# One GoogleTest executable per folder under tests/, from every .cpp in it.
function(quor_subsystem_tests name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources})
  set_target_properties(test_${name} PROPERTIES QUOR_DRIVER_CODE ON)
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPENDS} quor_test_support GTest::gtest_main GTest::gmock)
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60)
endfunction()
