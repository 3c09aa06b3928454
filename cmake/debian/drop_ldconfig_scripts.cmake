# Run by cpack after it has built the Debian packages (CPACK_POST_BUILD_SCRIPTS). CPack writes a
# postinst and a postrm that call ldconfig into every package with a shared library under
# /usr/lib; the libraries' packages activate ldconfig's trigger instead (cmake/debian/triggers),
# so each package with that trigger is repacked without such scripts, as Debian's own are.

# True when the script does nothing but call ldconfig (CPack's: the shebang, set -e, an if on the
# script's argument, ldconfig, fi).
function(only_calls_ldconfig script result)
  file(STRINGS "${script}" lines)
  set(${result} TRUE PARENT_SCOPE)
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(NOT line MATCHES "^(|#!/bin/sh|set -e|if \\[ \"\\$1\" = \"[a-z]+\" \\]; then|ldconfig|fi)$")
      set(${result} FALSE PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  set(unpacked "${package}.unpacked")
  file(REMOVE_RECURSE "${unpacked}")
  execute_process(COMMAND dpkg-deb --raw-extract "${package}" "${unpacked}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb cannot unpack ${package}")
  endif()
  set(triggers "${unpacked}/DEBIAN/triggers")
  set(dropped FALSE)
  if(EXISTS "${triggers}")
    file(STRINGS "${triggers}" activations REGEX "^activate-noawait ldconfig$")
    foreach(script IN ITEMS postinst postrm)
      set(path "${unpacked}/DEBIAN/${script}")
      if(activations AND EXISTS "${path}")
        only_calls_ldconfig("${path}" redundant)
        if(redundant)
          file(REMOVE "${path}")
          set(dropped TRUE)
        endif()
      endif()
    endforeach()
  endif()
  if(dropped)
    execute_process(COMMAND dpkg-deb --root-owner-group --build "${unpacked}" "${package}"
      OUTPUT_QUIET RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "dpkg-deb cannot repack ${package}")
    endif()
  endif()
  file(REMOVE_RECURSE "${unpacked}")
endforeach()
