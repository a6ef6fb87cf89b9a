# Our packages as a released game ships them: every directory package the
# build lays out in pkg/ is zipped into the .dpk of the same name beside it,
# after everything that writes into the directories. At equal versions the
# zip package is the one loaded, and a server on zip packages takes remote
# clients (a directory package in its list turns them away); the
# directories stay as the packages' source while developing.
add_executable(orvane_pakzip "${CMAKE_SOURCE_DIR}/src/tools/pakzip/main.cpp")
target_link_libraries(orvane_pakzip PRIVATE orvane_flags PkgConfig::MINIZIP PkgConfig::ZLIB)

# Whatever the program waits for before it runs writes the packages' files.
get_target_property(pak_writers korvessa MANUALLY_ADDED_DEPENDENCIES)
file(GLOB build_pakdirs LIST_DIRECTORIES true "${CMAKE_BINARY_DIR}/pkg/*.dpkdir")
set(zip_commands)
set(zip_paks)
foreach(pakdir ${build_pakdirs})
  string(REGEX REPLACE "\\.dpkdir$" ".dpk" zip_pak "${pakdir}")
  list(APPEND zip_commands COMMAND orvane_pakzip "${pakdir}" "${zip_pak}")
  list(APPEND zip_paks "${zip_pak}")
endforeach()
# Runs every build; a package whose bytes stay the same is left untouched.
add_custom_target(orvane_zip_paks ALL ${zip_commands}
  BYPRODUCTS ${zip_paks}
  COMMENT "Zipping the packages"
  VERBATIM)
if(pak_writers)
  add_dependencies(orvane_zip_paks ${pak_writers})
endif()
add_dependencies(korvessa orvane_zip_paks)
install(FILES ${zip_paks} DESTINATION pkg)
