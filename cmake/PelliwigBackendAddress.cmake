# PELLIWIG_BACKEND_URL: the backend address the page is built against, from config/backend.env
# (a person's own, git-ignored) over config/local-backend.env, for the program's word at start and
# for scripts/run (which starts the local backend only when the program talks to it). Editing,
# adding or removing the settings file makes the next build configure again.
include(PelliwigEnvFile)

set(backend_files ${PROJECT_SOURCE_DIR}/config/local-backend.env
                  ${PROJECT_SOURCE_DIR}/config/backend.env)
# The folder too: its time changes when the settings file is added or removed.
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/config)
foreach(file IN LISTS backend_files)
  if(EXISTS ${file})
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  endif()
endforeach()

pelliwig_env_setting(PELLIWIG_BACKEND_URL BACKEND_URL ${backend_files})
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/backend-url CONTENT "${PELLIWIG_BACKEND_URL}\n")
