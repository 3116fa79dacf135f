/*
 * Hands the path to NameOf and returns its result unchanged.
 */
#include "toolkit/SysUtils.h"

#include "platform/Paths.h"

std::string ExtractFileName(const std::string& path)
{
    return NameOf(path);
}
