# The installed layout and the Debian package.
#
# `cmake --install <build> [--prefix P]` writes nothing outside P (default "/opt/ZORVA Technologies"):
#   P/VuzorevoRozid/bin/VuzorevoRozid, P/VuzorevoRozid/Languages            component Program
#   P/share/applications/vuzorevorozid.desktop,
#   P/share/icons/hicolor/32x32/apps/vuzorevorozid.png,
#   P/share/metainfo/com.zorvatech.vuzorevorozid.metainfo.xml               component Menu
#   P/share/polkit-1/actions/com.zorva.vuzorevorozid.update.policy          component Menu
# (GNUInstallDirs: CMAKE_INSTALL_DATADIR names "share"; an absolute value is the one way out of P.)
#
# `cpack -G DEB` in the build folder makes one package with the program below "/opt/ZORVA Technologies" (where
# its run-time path finds the maker's shared libraries) and the desktop entry, icon and polkit action in
# /usr/share, where desktops and polkit look for them. The package takes the Program component and SystemMenu, a second copy of the menu
# files with absolute destinations that only the package installs (EXCLUDE_FROM_ALL keeps it out of
# `cmake --install`); the absolute paths are why the package is staged through DESTDIR.

set(ZR_PACKAGE_PREFIX "/opt/ZORVA Technologies")
set(ZR_PACKAGE_MAINTAINER "ZORVA Technologies <linux@zorvatech.example>"
    CACHE STRING "Maintainer field of the Debian package")

# zr_install_menu(<component> <data folder> [EXCLUDE_FROM_ALL]): the desktop entry, the menu icon and the
# software-centre metadata below the data folder, itself below the prefix when relative.
function(zr_install_menu component datadir)
    set(applications "${datadir}/applications")
    if(NOT IS_ABSOLUTE "${datadir}")
        set(applications "\${CMAKE_INSTALL_PREFIX}/${applications}")
    endif()
    # Written at install time: its Exec lines name the prefix installed to, which --prefix may change after
    # configuring. No file in the build folder: whoever installs may not be able to write there.
    install(CODE "
        set(ZR_INSTALL_APPDIR \"${ZR_INSTALL_APPDIR}\")
        set(zr_entry \"${applications}/vuzorevorozid.desktop\")
        message(STATUS \"Installing: \$ENV{DESTDIR}\${zr_entry}\")
        configure_file(\"${PROJECT_SOURCE_DIR}/app/vuzorevorozid.desktop.in\" \"\$ENV{DESTDIR}\${zr_entry}\" @ONLY
                       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
        list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${zr_entry}\")"
        COMPONENT ${component} ${ARGN})
    install(FILES ${PROJECT_SOURCE_DIR}/resources/language.png
            DESTINATION "${datadir}/icons/hicolor/32x32/apps" RENAME vuzorevorozid.png
            COMPONENT ${component} ${ARGN})
    install(FILES ${PROJECT_SOURCE_DIR}/resources/metainfo/com.zorvatech.vuzorevorozid.metainfo.xml
            DESTINATION "${datadir}/metainfo" COMPONENT ${component} ${ARGN})
endfunction()

# zr_install_polkit_action(<component> <data folder> [EXCLUDE_FROM_ALL]): the polkit action under which pkexec
# runs the installed program, naming it by the prefix installed to (written at install time, as the desktop
# entry is). polkit reads only /usr/share/polkit-1/actions: the copy below a prefix is for whoever installs.
function(zr_install_polkit_action component datadir)
    set(actions "${datadir}/polkit-1/actions")
    if(NOT IS_ABSOLUTE "${datadir}")
        set(actions "\${CMAKE_INSTALL_PREFIX}/${actions}")
    endif()
    install(CODE "
        set(zr_action \"${actions}/com.zorva.vuzorevorozid.update.policy\")
        set(ZR_TOOL_PATH_XML \"\${CMAKE_INSTALL_PREFIX}/${ZR_INSTALL_APPDIR}/bin/VuzorevoRozid\")
        string(REPLACE \"&\" \"&amp;\" ZR_TOOL_PATH_XML \"\${ZR_TOOL_PATH_XML}\")
        string(REPLACE \"<\" \"&lt;\" ZR_TOOL_PATH_XML \"\${ZR_TOOL_PATH_XML}\")
        string(REPLACE \">\" \"&gt;\" ZR_TOOL_PATH_XML \"\${ZR_TOOL_PATH_XML}\")
        message(STATUS \"Installing: \$ENV{DESTDIR}\${zr_action}\")
        configure_file(\"${PROJECT_SOURCE_DIR}/app/com.zorva.vuzorevorozid.update.policy.in\"
                       \"\$ENV{DESTDIR}\${zr_action}\" @ONLY
                       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
        list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${zr_action}\")"
        COMPONENT ${component} ${ARGN})
endfunction()

zr_install_menu(Menu "${CMAKE_INSTALL_DATADIR}")
zr_install_menu(SystemMenu /usr/share EXCLUDE_FROM_ALL)
zr_install_polkit_action(Menu "${CMAKE_INSTALL_DATADIR}")
zr_install_polkit_action(SystemMenu /usr/share EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vuzorevorozid)
set(CPACK_PACKAGE_VENDOR "ZORVA Technologies")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "language settings for ZORVA programs")
set(CPACK_PACKAGE_DESCRIPTION "Vuzorevo Rozid lets each user choose, for every installed ZORVA program,
the language of its user interface and the language of its handwriting
recognition, and keeps language packs and handwriting-recognition resources
current from the maker's download host.")
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX "${ZR_PACKAGE_PREFIX}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Program SystemMenu)

set(CPACK_DEBIAN_PACKAGE_NAME ${CPACK_PACKAGE_NAME})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZR_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies from the libraries the program links (dpkg-shlibdeps, package dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The updates run through one of these when the tool is not started as root.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "sudo | pkexec")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
