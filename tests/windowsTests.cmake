# The test programs' support for the Windows build, and how sso_test builds and
# registers a program there: only the unit programs marked WINDOWS are built,
# each one test that ctest runs under wine (CMAKE_CROSSCOMPILING_EMULATOR) from
# beside a copy of the plug-in. GoogleTest is built from its sources; the
# end-to-end programs marked WINDOWS run on the Linux side against the Windows
# plugin-host instead, since they need loopback servers and child processes.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_CURRENT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

find_program(SSO_WINE wine)
set(CMAKE_CROSSCOMPILING_EMULATOR ${SSO_WINE})

add_library(testSupport STATIC support/inProcessHost.cpp support/tempDataRoot.cpp)
target_include_directories(testSupport PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_link_libraries(testSupport PUBLIC common pluginLoader gtest nlohmann_json::nlohmann_json)
# The test programs load the library from beside themselves.
target_compile_definitions(testSupport PUBLIC SSO_PLUGIN_PATH="duzAviDavazi.dll")
sso_strict_warnings(testSupport)

set(pluginBesideTests ${CMAKE_CURRENT_BINARY_DIR}/duzAviDavazi.dll)
add_custom_command(OUTPUT ${pluginBesideTests}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:duzAviDavazi> ${pluginBesideTests}
  DEPENDS duzAviDavazi VERBATIM)
add_custom_target(pluginBesideTests ALL DEPENDS ${pluginBesideTests})

function(sso_test name)
  cmake_parse_arguments(ARG "E2E;WINDOWS;WINDOWS_ONLY" "COST" "SOURCES;LIBS;TIMING" ${ARGN})
  if(ARG_E2E OR NOT (ARG_WINDOWS OR ARG_WINDOWS_ONLY))
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE testSupport gtest_main ${ARG_LIBS})
  add_dependencies(${name} pluginBesideTests)
  sso_strict_warnings(${name})
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1 WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${name} PROPERTIES LABELS wine)
endfunction()
