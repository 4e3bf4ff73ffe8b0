# Run by CPack after it made the package (CPACK_POST_BUILD_SCRIPTS). CPack gives a package a
# postinst and a postrm that call ldconfig whenever a shared library lies in a folder below
# /usr/lib, private ones included; the libraries of lib/qlx are never on the loader's search path,
# so the package is made again without those two scripts. Scripts of any other content stay.
cmake_minimum_required(VERSION 3.25)

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  set(work ${CPACK_TEMPORARY_DIRECTORY}/repack)
  file(REMOVE_RECURSE ${work})
  execute_process(COMMAND dpkg-deb --raw-extract ${package} ${work} COMMAND_ERROR_IS_FATAL ANY)
  set(dropped OFF)
  foreach(script IN ITEMS postinst postrm)
    set(path ${work}/DEBIAN/${script})
    if(EXISTS ${path})
      file(READ ${path} text)
      string(REGEX REPLACE "#![^\n]*\n|set -e\n|if \\[ \"\\$1\" = \"[a-z]+\" \\]; then\n|[ \t]*ldconfig\n|fi\n|\n" "" rest "${text}")
      if(rest STREQUAL "")
        file(REMOVE ${path})
        set(dropped ON)
      endif()
    endif()
  endforeach()
  if(dropped)
    execute_process(COMMAND dpkg-deb --root-owner-group --build ${work} ${package}
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE_RECURSE ${work})
endforeach()
