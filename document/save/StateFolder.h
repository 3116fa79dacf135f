#pragma once
// The user's own state folder for the editor, where copies of old content
// go when they cannot lie beside their file, and the marks that tell the
// editor's copies from the user's files: $XDG_STATE_HOME/kartolin, else
// .local/state/kartolin under HOME.
//
// Every component of its path must be the user's or root's and writable by
// nobody else (root's sticky folders, such as /tmp, excepted: nobody may
// move or remove what is ours there), links included: a link the user or
// root owns is followed, any other refuses. A HOME or XDG_STATE_HOME that
// leads where that does not hold (into a folder another user owns, as with
// root run under a user's environment) is not used; the home the password
// database gives the user is. The folder itself is the user's: missing
// components are made, 0700, only inside folders that passed.
//
// The user is the file system identity files are made with.

#include <string>

// The folder, open; -1 with errno set (EACCES) where there is none.
// `make`: missing components are made; a look that only reads makes none.
int OpenStateFolder(bool make = true);

// Where the folder is looked for, to tell the user.
std::string StateFolderPath();
