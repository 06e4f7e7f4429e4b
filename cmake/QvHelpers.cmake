# Shared build helpers.

# qv_add_test_dir(LIBS <targets...>)
# Every *_test.cpp in the calling folder becomes one GoogleTest executable,
# linked against the given targets and the shared test support library.
function(qv_add_test_dir)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(src ${tests})
    get_filename_component(name ${src} NAME_WE)
    get_filename_component(module ${CMAKE_CURRENT_SOURCE_DIR}/.. ABSOLUTE)
    get_filename_component(module ${module} NAME)
    set(target ${module}_${name})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} qvtestsupport)
    # Exports of the module under test resolve by name inside the executable.
    set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
    gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QV_BUILD_DIR=${CMAKE_BINARY_DIR}"
                 TIMEOUT 300)
  endforeach()
endfunction()

# qv_add_bench(name sources... LIBS targets...)
function(qv_add_bench name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
endfunction()

# qv_add_module(name SOURCES <files...> [PUBLIC_LIBS <targets...>] [PRIVATE_LIBS <targets...>])
# A deliverable shared library whose chief header is its real boundary: the
# sources are compiled once with hidden symbol visibility into the object
# library <name>_objects; the shared library <name> exports only what the
# headers mark with default visibility. Tests of the module link
# <name>_objects to reach its internals.
function(qv_add_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name}_objects OBJECT ${ARG_SOURCES})
  set_target_properties(${name}_objects PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${name}_objects PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name}_objects PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  add_library(${name} SHARED $<TARGET_OBJECTS:${name}_objects>)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()
