# Keeps the sources listed in QUOR_UNITY_ALONE out of the unity batches.
function(quor_unity_alone)
  foreach(source IN LISTS ARGN)
    if(source IN_LIST QUOR_UNITY_ALONE)
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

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
    quor_unity_alone(${sources})
    add_library(quor_${name} STATIC ${sources})
    target_link_libraries(quor_${name} PUBLIC quor_flags ${ARG_DEPENDS})
  else()
    # A subsystem whose folder has no sources yet links as its dependencies.
    add_library(quor_${name} INTERFACE)
    target_link_libraries(quor_${name} INTERFACE quor_flags ${ARG_DEPENDS})
  endif()
endfunction()

# quor_subsystem_tests(<folder> DEPENDS <targets...> [SOURCES <files...>])
# One GoogleTest executable per folder under tests/, from every .cpp in it
# (and SOURCES, relative to tests/), whose objects are the object library
# test_<folder>_objs. Drivers are plain code compiled alike in every build
# type, so a build configured with QUOR_SHARED_OBJECTS_FROM=<build dir>
# compiles none: it links the objects that build compiled, as listed in its
# driver_objects/ folder. scripts/test has the sanitizer build take the
# normal build's drivers this way.
function(quor_subsystem_tests name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;SOURCES" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(objects test_${name}_objs)
  set(link ${ARG_DEPENDS} quor_test_support GTest::gtest_main GTest::gmock)
  if(QUOR_SHARED_OBJECTS_FROM)
    set(list_file ${QUOR_SHARED_OBJECTS_FROM}/driver_objects/test_${name}.txt)
    if(NOT EXISTS ${list_file})
      message(FATAL_ERROR "${list_file} is missing: build ${QUOR_SHARED_OBJECTS_FROM} "
                          "first, or configure without QUOR_SHARED_OBJECTS_FROM")
    endif()
    file(READ ${list_file} object_files)
    add_library(${objects} OBJECT IMPORTED)
    set_target_properties(${objects} PROPERTIES IMPORTED_OBJECTS "${object_files}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
  else()
    list(TRANSFORM ARG_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    quor_unity_alone(${sources} ${ARG_SOURCES})
    add_library(${objects} OBJECT ${sources} ${ARG_SOURCES})
    set_target_properties(${objects} PROPERTIES QUOR_DRIVER_CODE ON)
    target_link_libraries(${objects} PRIVATE ${link})
    target_precompile_headers(${objects} REUSE_FROM quor_test_support)
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/driver_objects/test_${name}.txt
                  CONTENT "$<TARGET_OBJECTS:${objects}>")
  endif()
  add_executable(test_${name})
  set_target_properties(test_${name} PROPERTIES QUOR_DRIVER_CODE ON)
  target_link_libraries(test_${name} PRIVATE ${objects} ${link})
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60)
endfunction()
