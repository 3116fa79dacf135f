# Run at install time: writes the desktop entry under the prefix being
# installed to, with the program named by its installed path. The desktop
# drops an entry whose program it cannot find on its own PATH (a prefix such
# as /opt/kartolin or ~/.local is not on it), and then shows the window with
# a generic icon. Set before: KARTOLIN_DESKTOP_ENTRY (the source),
# KARTOLIN_BINDIR and KARTOLIN_DATADIR (relative to the prefix).
file(READ "${KARTOLIN_DESKTOP_ENTRY}" entry)
string(REPLACE "\nExec=kartolin\n" "\nExec=${CMAKE_INSTALL_PREFIX}/${KARTOLIN_BINDIR}/kartolin\n" entry "${entry}")
set(target "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${KARTOLIN_DATADIR}/applications/kartolin.desktop")
message(STATUS "Installing: ${target}")
file(WRITE "${target}" "${entry}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${target}")
