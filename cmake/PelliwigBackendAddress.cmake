# pelliwig_backend_setting(<var> <NAME>): the value of NAME as the page is built with it:
# config/backend.env (a person's own, git-ignored) over config/local-backend.env. KEY=VALUE
# lines, blanks and # comments skipped, surrounding quotes dropped, as web/build/endpoints.ts
# reads them. Editing, adding or removing the settings file makes the next build configure again.
set(PELLIWIG_BACKEND_FILES ${PROJECT_SOURCE_DIR}/config/local-backend.env
                           ${PROJECT_SOURCE_DIR}/config/backend.env)
# The folder too: its time changes when the settings file is added or removed.
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/config)
foreach(file IN LISTS PELLIWIG_BACKEND_FILES)
  if(EXISTS ${file})
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  endif()
endforeach()

function(pelliwig_backend_setting var name)
  set(value "")
  foreach(file IN LISTS PELLIWIG_BACKEND_FILES)
    if(NOT EXISTS ${file})
      continue()
    endif()
    file(STRINGS ${file} lines)
    foreach(line IN LISTS lines)
      string(STRIP "${line}" line)
      if(line MATCHES "^#" OR NOT line MATCHES "^([^=]+)=(.*)$")
        continue()
      endif()
      string(STRIP "${CMAKE_MATCH_1}" key)
      string(STRIP "${CMAKE_MATCH_2}" found)
      if(NOT key STREQUAL name)
        continue()
      endif()
      if(found MATCHES "^\"(.*)\"$" OR found MATCHES "^'(.*)'$")
        set(found "${CMAKE_MATCH_1}")
      endif()
      set(value "${found}")
    endforeach()
  endforeach()
  set(${var} "${value}" PARENT_SCOPE)
endfunction()

# The address the program is built against, for the program's word at start and for scripts/run
# (which starts the local backend only when the program talks to it).
pelliwig_backend_setting(PELLIWIG_BACKEND_URL BACKEND_URL)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/backend-url CONTENT "${PELLIWIG_BACKEND_URL}\n")
