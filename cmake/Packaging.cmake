# What an installed Panoply holds, and the Debian package made from it with CPack.
include(GNUInstallDirs)

install(TARGETS panoply panoply-devserver panoply-render RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The player module: beside the program on Windows; in the package's own folder on Linux, where
# the program looks for it (never on a search path).
install(TARGETS panoply_player RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} LIBRARY DESTINATION lib/panoply)
install(FILES ${PROJECT_SOURCE_DIR}/icons/panoply.png DESTINATION ${CMAKE_INSTALL_DATADIR}/pixmaps)
if(WIN32)
    install(FILES ${PROJECT_SOURCE_DIR}/icons/panoply.ico DESTINATION ${CMAKE_INSTALL_BINDIR})
else()
    # The helper's path is fixed: the polkit action names it.
    install(TARGETS panoply-update-helper RUNTIME DESTINATION lib/panoply)
    install(FILES ${PROJECT_SOURCE_DIR}/icons/panoply.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/panoply.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/com.brindle.panoply.update.policy
            DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/50-panoply-update.rules
            DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/rules.d)
endif()
# The installer kind is recorded when a package is made (CPack sets the variable below); a plain
# install records nothing and the program reports "unknown".
install(CODE [[
    if(PANOPLY_PACKAGED_AS)
        file(WRITE "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/panoply/bundle-type" "${PANOPLY_PACKAGED_AS}\n")
    endif()
]])

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME panoply)
set(CPACK_PACKAGE_VENDOR "${PANOPLY_COMPANY_NAME}")
set(CPACK_PACKAGE_CONTACT "Brindle <screens@example.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Player for a public display screen")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_CUSTOM_INSTALL_VARIABLES "PANOPLY_PACKAGED_AS=deb")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the libraries do not tell: the QML modules, plugins, media decoders and fonts the program
# loads at run time.
# The stage's layers use Qt's private scene-graph renderer, whose layout belongs to one Qt release:
# the exact Qt ABI this was built with (Debian's Qt libraries provide it).
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-base-abi (= ${Qt6_VERSION}), qt6-declarative-abi (= ${Qt6_VERSION}), qt6-qpa-plugins, qml6-module-qtqml, qml6-module-qtqml-models, qml6-module-qtquick, qml6-module-qtquick-window, \
qml6-module-qtquick-controls, qml6-module-qtquick-templates, qml6-module-qtquick-layouts, qml6-module-qtquick-shapes, \
qml6-module-qtqml-workerscript, qml6-module-qtmultimedia, qml6-module-qt5compat-graphicaleffects, \
qt6-virtualkeyboard-plugin, qml6-module-qtquick-virtualkeyboard, qml6-module-qt-labs-folderlistmodel, libqt6svg6, qt6-image-formats-plugins, \
gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-libav, fonts-noto-cjk")
# Updates install through pkexec and the polkit rule; without them the program still plays.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec, polkitd")
include(CPack)
