# The test programs' support on Linux, and how sso_test builds and registers a program.
find_package(GTest REQUIRED)
include(GoogleTest)

pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(OpenSSL REQUIRED)

if(SSO_SANITIZE)
  add_compile_definitions(SSO_SANITIZED_BUILD)
endif()
# The test programs are compiled without optimisation (the product code keeps
# its own): they are built once per test pass and spend their time waiting on
# the processes and servers they drive. The release build, which the
# benchmarks use, keeps its optimisation for the test servers too.
if(NOT CMAKE_BUILD_TYPE STREQUAL "Release")
  add_compile_options(-O0)
endif()

# The test programs are one unit per source (a unity batch would take their
# fixtures' anonymous namespaces for a header's); the support library is one batch.
set(unitySupport "${CMAKE_UNITY_BUILD}")
set(CMAKE_UNITY_BUILD OFF)
add_library(testSupport STATIC support/childProcess.cpp support/hostProcess.cpp
                               support/inProcessHost.cpp support/loopbackHttp.cpp
                               support/nginxServer.cpp support/pcscService.cpp
                               support/prometheusServers.cpp support/smallFileSystem.cpp
                               support/tempDataRoot.cpp)
set_target_properties(testSupport PROPERTIES UNITY_BUILD "${unitySupport}")
target_include_directories(testSupport PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_link_libraries(testSupport PUBLIC common pluginLoader GTest::gtest nlohmann_json::nlohmann_json
                      PkgConfig::HTTPLIB OpenSSL::SSL ${CMAKE_DL_LIBS})
target_compile_definitions(testSupport PUBLIC
  SSO_PLUGIN_PATH="$<TARGET_FILE:duzAviDavazi>"
  SSO_HOST_PATH="$<TARGET_FILE:plugin-host>"
  SSO_SSOCTL_PATH="$<TARGET_FILE:ssoctl>"
  SSO_NGINX_SERVE="${CMAKE_CURRENT_SOURCE_DIR}/support/nginx/serve"
  SSO_PCSC_SERVE="${CMAKE_CURRENT_SOURCE_DIR}/support/pcsc/serve")
add_dependencies(testSupport duzAviDavazi plugin-host ssoctl)
sso_strict_warnings(testSupport)

# The library headers the test sources share (GoogleTest, JSON, cpp-httplib, Thrift), parsed
# once for every test program: in an unoptimised test source, parsing them is most of its
# compile time. One header precompiled by a program of the test programs' own flags and
# reused by them all (REUSE_FROM); one per program would cost about what it saves.
add_executable(testHeaders support/testHeaders.cpp)
target_link_libraries(testHeaders PRIVATE testSupport)
target_precompile_headers(testHeaders PRIVATE
  <algorithm> <atomic> <chrono> <condition_variable> <filesystem> <fstream> <functional>
  <future> <map> <memory> <mutex> <regex> <set> <sstream> <string> <thread> <vector>
  <gtest/gtest.h> <httplib.h> <nlohmann/json.hpp>
  <thrift/TApplicationException.h> <thrift/TDispatchProcessor.h>
  <thrift/async/TConcurrentClientSyncInfo.h> <thrift/protocol/TBinaryProtocol.h>
  <thrift/transport/TBufferTransports.h> <thrift/transport/TSocket.h>)
# A program whose flags differ would parse the headers again: said, not failed.
target_compile_options(testHeaders PRIVATE -Winvalid-pch -Wno-error=invalid-pch)
sso_strict_warnings(testHeaders)

add_library(e2eSupport STATIC support/e2eSupport.cpp support/nobodysListener.cpp)
target_link_libraries(e2eSupport PUBLIC testSupport ssoctlLib)
sso_strict_warnings(e2eSupport)

# Every test program and what it runs (not the demo programs): what scripts/test builds.
add_custom_target(testPrograms)

# sso_test (tests/CMakeLists.txt says what it takes) here: each program's tests are
# discovered one by one and labelled unit or e2e, e2e-windows for an end-to-end program
# that also drives the Windows plugin-host, with -timing for its TIMING tests.
function(sso_test name)
  cmake_parse_arguments(ARG "E2E;WINDOWS;WINDOWS_ONLY" "COST" "SOURCES;LIBS;TIMING" ${ARGN})
  if(ARG_WINDOWS_ONLY)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE testSupport GTest::gtest_main ${ARG_LIBS})
  target_precompile_headers(${name} REUSE_FROM testHeaders)
  target_compile_options(${name} PRIVATE -Winvalid-pch -Wno-error=invalid-pch)
  sso_strict_warnings(${name})
  add_dependencies(testPrograms ${name})
  # (One label each: gtest_discover_tests cannot pass a list of them.)
  set(labels unit)
  if(ARG_E2E AND ARG_WINDOWS)
    set(labels e2e-windows)
  elseif(ARG_E2E)
    set(labels e2e)
  endif()
  set(properties LABELS ${labels})
  if(ARG_COST)
    list(APPEND properties COST ${ARG_COST})
  endif()
  if(ARG_TIMING)
    list(JOIN ARG_TIMING ":" timing)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${timing}"
                         PROPERTIES ${properties})
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${timing}"
                         PROPERTIES LABELS "${labels}-timing" RUN_SERIAL TRUE)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  endif()
endfunction()

pkg_check_modules(PCSCLITE_TEST REQUIRED IMPORTED_TARGET libpcsclite)
add_executable(pcsc-holder support/pcscHolder.cpp)
target_link_libraries(pcsc-holder PRIVATE PkgConfig::PCSCLITE_TEST Threads::Threads)
sso_strict_warnings(pcsc-holder)
