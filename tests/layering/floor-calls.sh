#!/bin/sh
# Every object file given, but the kernel floor's own, calls none of the
# calls the floor's table holds (platform/Kernel.h): each goes through the
# floor, with its rule, or not at all. Fortified and 64-bit forms count too.
#   floor-calls.sh <nm> <object>...     (an argument may be a ;-list of them)
set -eu
nm=$1
shift
set -- $(echo "$@" | tr ';' ' ')
calls='open|openat|read|pread|write|pwrite|close|fsync|fdatasync|sync_file_range'
calls="$calls|rename|renameat|renameat2|link|linkat|unlink|unlinkat"
calls="$calls|stat|statx|fstat|fstatat|newfstatat|lstat|fchown|fchmod|ftruncate|fallocate"
calls="$calls|copy_file_range|lseek|fcntl|flock|readlink|readlinkat|mkdir|mkdirat|access|faccessat"
calls="$calls|opendir|fdopendir|readdir|closedir|ioctl|mmap|madvise|munmap"
calls="$calls|getxattr|lgetxattr|fgetxattr|setxattr|lsetxattr|fsetxattr|listxattr|llistxattr|flistxattr"
calls="$calls|removexattr|lremovexattr|fremovexattr"
pattern="^(__)?($calls)(64)?(_2|_chk|_time64)?(@.*)?$"
found=0
for object in "$@"; do
    case "$object" in
        */Kernel.cpp.o) continue ;;
    esac
    bad=$("$nm" -u "$object" | awk '{print $NF}' | grep -E "$pattern" || true)
    if [ -n "$bad" ]; then
        echo "$object calls the kernel past its floor:" $bad
        found=1
    fi
done
[ "$found" = 0 ] && echo "$# object files, none past the floor"
exit $found
