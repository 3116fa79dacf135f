#pragma once
// Lets permission checks on the calling thread apply as for an ordinary
// user while it lives: as root, through the file system identity of
// `nobody` (or of `user`), who is let into `folder`; nothing to do for
// anyone else. ok is false when that identity cannot be had.

#include <QFile>
#include <QString>

#include <sys/fsuid.h>
#include <unistd.h>

constexpr uid_t kNobody = 65534;

class Unprivileged {
public:
    explicit Unprivileged(const QString& folder, uid_t user = kNobody)
    {
        if (::geteuid() != 0)
            return;
        QFile::setPermissions(folder, QFile::permissions(folder) | QFileDevice::ExeOther | QFileDevice::ReadOther);
        ::setfsgid(user);
        ::setfsuid(user);
        dropped = true;
        ok = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) == user;
    }
    Unprivileged(const Unprivileged&) = delete;
    Unprivileged& operator=(const Unprivileged&) = delete;
    ~Unprivileged()
    {
        if (dropped) {
            ::setfsuid(0);
            ::setfsgid(0);
        }
    }
    bool ok = true;

private:
    bool dropped = false;
};
