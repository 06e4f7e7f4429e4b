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

# qv_export_headers(<headers relative to the module folder>... | ALL)
# The headers of the calling module that other modules may include; the
# others are the module's own. ALL: every header of the module (a shared C++
# layer). Checked by the include_boundaries target (cmake/check_includes.cmake).
function(qv_export_headers)
  get_filename_component(module ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set_property(GLOBAL APPEND PROPERTY QV_MODULES ${module})
  if(ARGN STREQUAL "ALL")
    file(GLOB_RECURSE headers RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    list(FILTER headers EXCLUDE REGEX "^(tests|fuzz)/")
  else()
    set(headers ${ARGN})
  endif()
  foreach(h IN LISTS headers)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${h})
      message(FATAL_ERROR "qv_export_headers: ${module}/${h} does not exist")
    endif()
    set_property(GLOBAL APPEND PROPERTY QV_EXPORTED_HEADERS ${module}/${h})
  endforeach()
endfunction()

# The include_boundaries target: every build checks the modules' includes.
function(qv_add_include_check)
  get_property(modules GLOBAL PROPERTY QV_MODULES)
  get_property(exported GLOBAL PROPERTY QV_EXPORTED_HEADERS)
  list(JOIN modules "|" modules)
  list(JOIN exported "|" exported)
  add_custom_target(include_boundaries ALL
    COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} "-DMODULES=${modules}" "-DEXPORTED=${exported}"
            -P ${PROJECT_SOURCE_DIR}/cmake/check_includes.cmake
    COMMENT "Checking include boundaries"
    VERBATIM)
endfunction()
