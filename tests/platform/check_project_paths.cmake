# cmake -DSOURCE_DIR=<checkout> -P check_project_paths.cmake
#
# Fails when a build, test, benchmark, tool or documentation file of the project reaches beside the
# checkout for its data (the old copy of the public model in a "shared" folder beside the clone,
# which a fresh clone does not have): the model and every other input come from the repository
# itself or from Debian packages.
cmake_minimum_required(VERSION 3.20)

if(NOT DEFINED SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<checkout> -P ${CMAKE_SCRIPT_MODE_FILE}")
endif()

set(patterns
  "CMakeLists.txt" "*.cmake" "*.json" "*.sh" "*.cpp" "*.h" "*.c" "*.py" "*.java" "*.gradle"
  "*.toml" "*.md")
set(globs "")
foreach(pattern IN LISTS patterns)
  list(APPEND globs "${SOURCE_DIR}/${pattern}")
endforeach()
file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" ${globs} "${SOURCE_DIR}/dev.sh"
  "${SOURCE_DIR}/.ci/*")
# The path is spelled in two pieces here, so this file does not find itself.
set(outside_dir "shared")
set(outside "\\.\\./${outside_dir}/")
set(found "")
foreach(file IN LISTS files)
  if(file MATCHES "^(build[^/]*|\\.git)/")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${file}" lines REGEX "${outside}")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    list(APPEND found "${file}: ${line}")
  endforeach()
endforeach()
if(found)
  list(JOIN found "\n  " found)
  message(FATAL_ERROR "paths outside the checkout:\n  ${found}")
endif()
list(LENGTH files count)
message(STATUS "${count} files, none reaching outside the checkout")
