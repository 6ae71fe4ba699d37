# What `cmake --install` puts where (paths below the install prefix):
#
#   libexec/brasmore-quellin-3d/   both programs and the files the renderer
#                                  reads next to itself (fonts, wallpaper);
#                                  each program finds the other there
#   bin/brasmore-quellin-3d        link to the settings program: the name the
#                                  X screen-saver host's entry runs (-root)
#   <hack folder>/brasmore-quellin-3d   the same link where xscreensaver looks
#                                  for its display modes (BQ_XSCREENSAVER_HACK_DIR,
#                                  libexec/xscreensaver)
#   <config folder>/brasmore-quellin-3d.xml   the host's entry
#                                  (BQ_XSCREENSAVER_CONFIG_DIR, share/xscreensaver/config)
#   share/applications/brasmore-quellin-3d-settings.desktop   opens the settings
#   share/icons/hicolor/<n>x<n>/apps/brasmore-quellin-3d.png  its icon
#
# xscreensaver reads the two xscreensaver folders only below the prefix /usr.
include(GNUInstallDirs)
set(BQ_XSCREENSAVER_HACK_DIR "${CMAKE_INSTALL_LIBEXECDIR}/xscreensaver" CACHE STRING
    "Where xscreensaver looks for its display modes (relative to the install prefix, or absolute)")
set(BQ_XSCREENSAVER_CONFIG_DIR "${CMAKE_INSTALL_DATADIR}/xscreensaver/config" CACHE STRING
    "Where xscreensaver reads the entries of its display modes (relative to the install prefix, or absolute)")
set(bq_program_dir "${CMAKE_INSTALL_LIBEXECDIR}/brasmore-quellin-3d")
set(bq_hack_name "brasmore-quellin-3d")

install(TARGETS bq_renderer bq_settings RUNTIME DESTINATION ${bq_program_dir})
install(FILES ${CMAKE_BINARY_DIR}/bin/NewFont.fnt ${CMAKE_BINARY_DIR}/bin/SmallFont.fnt
              ${CMAKE_BINARY_DIR}/bin/Background.bmp DESTINATION ${bq_program_dir})
install(FILES ${CMAKE_BINARY_DIR}/bin/brasmore-quellin-3d.xml DESTINATION ${BQ_XSCREENSAVER_CONFIG_DIR})
get_property(bq_install_content_dir GLOBAL PROPERTY BQ_CONTENT_DIR)
foreach(size 16 32 48 128)
  install(FILES ${bq_install_content_dir}/icon-${size}.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME brasmore-quellin-3d.png)
endforeach()

# The links and the desktop entry name the installed program, so they are
# made when installing, below the prefix given then.
install(CODE "
  set(bq_root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(bq_program \"\${CMAKE_INSTALL_PREFIX}/${bq_program_dir}/Brasmore Quellin 3D Screensaver.scr\")
  foreach(bq_dir \"${CMAKE_INSTALL_BINDIR}\" \"${BQ_XSCREENSAVER_HACK_DIR}\")
    if(IS_ABSOLUTE \"\${bq_dir}\")
      set(bq_dir \"\$ENV{DESTDIR}\${bq_dir}\")
    else()
      set(bq_dir \"\${bq_root}/\${bq_dir}\")
    endif()
    file(MAKE_DIRECTORY \"\${bq_dir}\")
    file(RELATIVE_PATH bq_target \"\${bq_dir}\" \"\${bq_root}/${bq_program_dir}/Brasmore Quellin 3D Screensaver.scr\")
    file(REMOVE \"\${bq_dir}/${bq_hack_name}\")
    message(STATUS \"Installing: \${bq_dir}/${bq_hack_name} -> \${bq_target}\")
    file(CREATE_LINK \"\${bq_target}\" \"\${bq_dir}/${bq_hack_name}\" SYMBOLIC)
  endforeach()
  set(PROGRAM \"\${bq_program}\")
  set(OUTPUT \"\${bq_root}/${CMAKE_INSTALL_DATADIR}/applications/brasmore-quellin-3d-settings.desktop\")
  message(STATUS \"Installing: \${OUTPUT}\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/settings/DesktopEntry.cmake\")
")
