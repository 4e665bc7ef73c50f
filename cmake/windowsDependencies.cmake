# The Windows build's dependencies, built once by scripts/build-windows into
# SSO_WINDOWS_PREFIX (static libraries and headers), as imported targets with
# the names the Linux build gets from its packages.
set(SSO_WINDOWS_PREFIX "$ENV{SSO_WINDOWS_PREFIX}" CACHE PATH "Windows dependency prefix")
if(NOT EXISTS "${SSO_WINDOWS_PREFIX}/lib/libthrift.a")
  message(FATAL_ERROR "Windows dependencies missing in '${SSO_WINDOWS_PREFIX}': run scripts/build-windows")
endif()
set(prefix ${SSO_WINDOWS_PREFIX})

add_library(PkgConfig::THRIFT STATIC IMPORTED)
set_target_properties(PkgConfig::THRIFT PROPERTIES
  IMPORTED_LOCATION ${prefix}/lib/libthrift.a
  INTERFACE_INCLUDE_DIRECTORIES "${prefix}/include"
  INTERFACE_LINK_LIBRARIES "ws2_32")

set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
add_library(PkgConfig::MINIZIP STATIC IMPORTED)
set_target_properties(PkgConfig::MINIZIP PROPERTIES
  IMPORTED_LOCATION ${prefix}/lib/libminizip.a
  INTERFACE_INCLUDE_DIRECTORIES "${prefix}/include/minizip"
  INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)

add_library(CURL::libcurl STATIC IMPORTED)
set_target_properties(CURL::libcurl PROPERTIES
  IMPORTED_LOCATION ${prefix}/lib/libcurl.a
  INTERFACE_INCLUDE_DIRECTORIES "${prefix}/include"
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;bcrypt;secur32;advapi32")

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${prefix}/include")
add_library(CLI11::CLI11 INTERFACE IMPORTED)
set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${prefix}/include")

# Everything linked statically: the programs and the DLL need no DLL beside the system's.
add_link_options(-static -static-libgcc -static-libstdc++)
