# What every binary that ships on Windows gets: a version resource (Explorer,
# inventory tools and loaders read FileVersion and ProductVersion) and its
# debug information split off into <file>.debug beside it, the binary itself
# stripped and pointing at that file with a debug link (gdb and the MinGW
# tools find it there).
enable_language(RC)
# The debug information the .debug files keep (Release builds have none otherwise).
add_compile_options(-g)

function(sso_windows_shipped target fileName description)
  set(SSO_FILE_NAME ${fileName})
  set(SSO_FILE_DESCRIPTION ${description})
  string(REPLACE "." "," SSO_VERSION_COMMAS "${PROJECT_VERSION}.0")
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set(SSO_FILE_TYPE VFT_DLL)
  else()
    set(SSO_FILE_TYPE VFT_APP)
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/versionResource.rc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/${target}Version.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}Version.rc)
  # The link keeps the debug file's name only: it is looked for beside the binary.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE_NAME:${target}> $<TARGET_FILE_NAME:${target}>.debug
    COMMAND ${CMAKE_STRIP} --strip-all $<TARGET_FILE_NAME:${target}>
    COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug $<TARGET_FILE_NAME:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    VERBATIM)
endfunction()
