#include "document/FileIdentity.h"

FileIdentity NoFileIdentity()
{
    FileIdentity identity;
    identity.seen = FileIdentity::Seen::NoFile;
    return identity;
}

FileIdentity IdentityOf(const struct stat& file)
{
    FileIdentity identity;
    identity.seen = FileIdentity::Seen::File;
    identity.file = file;
    return identity;
}

FileIdentity IdentityOfOpened(int fd)
{
    struct stat file;
    if (::fstat(fd, &file) != 0)
        return {};  // nothing known: the next save asks nothing, as after Save As
    return IdentityOf(file);
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool Unchanged(const struct stat& was, const struct stat& now)
{
    return SameFile(was, now) && was.st_size == now.st_size && was.st_mtim.tv_sec == now.st_mtim.tv_sec &&
           was.st_mtim.tv_nsec == now.st_mtim.tv_nsec;
}
