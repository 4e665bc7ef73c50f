# The plug-in's own tests for the Windows build, run under wine by
# scripts/test --windows. GoogleTest is built from its sources; the tests that
# need loopback HTTP servers or child processes run on the Linux side against
# the Windows plugin-host instead.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_CURRENT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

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

function(sso_windows_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE testSupport gtest_main ${ARG_LIBS})
  add_dependencies(${name} pluginBesideTests)
  sso_strict_warnings(${name})
endfunction()

sso_windows_test(commonTests SOURCES
  common/addressPortTest.cpp
  common/errCodeTableTest.cpp
  common/fileSystemTest.cpp
  common/ownerOnlyAccessTest.cpp
  common/heapBufferTest.cpp
  common/logTextTest.cpp
  common/threadAndLockTest.cpp)
sso_windows_test(lifecycleTests SOURCES plugin/lifecycleTest.cpp)
sso_windows_test(rpcTests SOURCES rpc/recordsTest.cpp rpc/processorTest.cpp LIBS ssoCustomizationCore)
sso_windows_test(codecTests SOURCES plugin/jsonCodecTest.cpp plugin/configWriterTest.cpp
                 LIBS ssoCustomizationCore)
sso_windows_test(urlConfigTests SOURCES plugin/urlConfigTest.cpp)
sso_windows_test(ownerOnlyFolderTests SOURCES host/ownerOnlyFolderTest.cpp LIBS hostCore)
sso_windows_test(adminPipeTests SOURCES host/adminPipeTest.cpp LIBS hostCore ssoctlLib)
sso_windows_test(zipArchiveTests SOURCES plugin/zipArchiveTest.cpp LIBS ssoCustomizationCore PkgConfig::MINIZIP)
