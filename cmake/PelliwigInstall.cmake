# `cmake --install BUILD --prefix DIR`: the program to bin/, its launcher entry, AppStream
# metainfo and hicolor icons to share/, all named after the app id (which is also the window's
# class). The icons are drawn from icons/icon.svg at every usual size.
include(GNUInstallDirs)

set(PELLIWIG_NAME Pelliwig)
set(desktop_data ${CMAKE_BINARY_DIR}/desktop-data)
set(launcher ${PELLIWIG_APP_ID}.desktop)
set(metainfo ${PELLIWIG_APP_ID}.metainfo.xml)

install(TARGETS pelliwig RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(icon_svg ${PROJECT_SOURCE_DIR}/icons/icon.svg)
set(icon_pngs)
foreach(size 16 24 32 48 64 128 256)
  set(png ${desktop_data}/${size}x${size}/${PELLIWIG_APP_ID}.png)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${desktop_data}/${size}x${size}
    COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} ${icon_svg} -o ${png}
    DEPENDS ${icon_svg}
    VERBATIM)
  list(APPEND icon_pngs ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(desktop_icons ALL DEPENDS ${icon_pngs})
install(FILES ${icon_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${PELLIWIG_APP_ID}.svg)

configure_file(${PROJECT_SOURCE_DIR}/data/metainfo.xml.in ${desktop_data}/${metainfo} @ONLY)
install(FILES ${desktop_data}/${metainfo} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The launcher starts the program where it is installed, so a prefix off the PATH works too; the
# prefix is known only when installing (`--prefix`), so Exec is filled in then, quoted by the same
# rule as the launch-at-login entry (any folder name: blanks, quotes, `%`).
set(PELLIWIG_EXEC "@PELLIWIG_EXEC@")
configure_file(${PROJECT_SOURCE_DIR}/data/launcher.desktop.in ${desktop_data}/${launcher}.in @ONLY)
install(CODE "
  execute_process(
    COMMAND \"$<TARGET_FILE:launcher_exec>\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/pelliwig\"
    OUTPUT_VARIABLE PELLIWIG_EXEC
    COMMAND_ERROR_IS_FATAL ANY)
  configure_file(\"${desktop_data}/${launcher}.in\" \"${desktop_data}/${launcher}\" @ONLY)
")
install(FILES ${desktop_data}/${launcher} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
