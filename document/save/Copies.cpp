#include "document/Copies.h"

#include "files/FileSteps.h"
#include "platform/Kernel.h"
#include "platform/Paths.h"
#include "save/StateFolder.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <vector>

namespace {

constexpr std::size_t kNameMax = 255;
constexpr char kAttribute[] = "user.kartolin.copy";

std::string Hex(std::uint32_t value)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

std::uint32_t Hash(const std::string& bytes)
{
    std::uint32_t h = 2166136261u;  // FNV-1a
    for (const char c : bytes)
        h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h;
}

std::string FileKey(const struct stat& file)
{
    return std::to_string(file.st_dev) + "." + std::to_string(file.st_ino);
}

// Cut where a UTF-8 letter begins, so that the shown name stays readable.
std::string Fitted(const std::string& name, const std::string& ending)
{
    if (name.size() + ending.size() <= kNameMax)
        return name + ending;
    const std::string hash = "." + Hex(Hash(name));
    std::size_t keep = kNameMax - ending.size() - hash.size();
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
        --keep;
    return name.substr(0, keep) + hash + ending;
}

std::string RecordPrefix(const struct stat& file)
{
    return "mark." + FileKey(file) + ".";
}

std::vector<std::string> Entries(int folder, const std::string& prefix)
{
    std::vector<std::string> entries;
    std::vector<std::string> names;
    if (!kernel::ListFolder(folder, entries))
        return names;
    for (std::string& entry : entries)
        if (entry.rfind(prefix, 0) == 0)
            names.push_back(std::move(entry));
    std::sort(names.begin(), names.end());
    return names;
}

// The copy a record names, where it still stands: its path, else empty.
std::string RecordedCopy(int state, const std::string& record)
{
    const Descriptor fd(kernel::OpenAt(state, record.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    std::string text(8192, '\0');
    const ssize_t n = fd.IsOpen() ? kernel::Read(fd.Get(), text.data(), text.size()) : -1;
    if (n <= 0)
        return {};
    text.resize(static_cast<std::size_t>(n));
    std::istringstream in(text);
    unsigned long long dev = 0, ino = 0;
    std::string path;
    if (!(in >> dev >> ino) || !std::getline(in >> std::ws, path))
        return {};
    struct stat st;
    if (!kernel::Stat(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, st) || st.st_dev != dev || st.st_ino != ino || !S_ISREG(st.st_mode))
        return {};
    return path;
}

std::string Beside(const std::string& path)
{
    const std::string folder = FolderOf(path);
    return (folder == "/" ? folder : folder + "/") + CopyNameBeside(NameOf(path));
}

bool MarkedBeside(const std::string& path, const struct stat& file)
{
    const std::string copy = Beside(path);
    char value[64];
    const ssize_t n = kernel::GetAttribute(copy.c_str(), kAttribute, value, sizeof value, false);
    return n > 0 && std::string(value, static_cast<std::size_t>(n)) == FileKey(file);
}

}  // namespace

std::string CopyNameBeside(const std::string& name)
{
    return Fitted(name, "~");
}

std::string CopyNameInState(const std::string& name, const struct stat& file, int attempt)
{
    const std::string key = "." + Hex(Hash(FileKey(file)));
    return Fitted(name, key + (attempt == 0 ? std::string() : "." + std::to_string(attempt + 1)) + "~");
}

void CopyMarks::Set(int copy, const struct stat& file, const std::string& where, int stateFolder)
{
    const std::string key = FileKey(file);
    kernel::SetAttribute(copy, kAttribute, key.data(), key.size());  // where the file system keeps one
    struct stat st;
    if (stateFolder < 0 || !kernel::Stat(copy, st))
        return;
    const std::string text = std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " + where + "\n";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::uint32_t random = 0;
        if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random)
            random = static_cast<std::uint32_t>(::getpid()) * 2654435761u + static_cast<std::uint32_t>(attempt);
        const std::string name = RecordPrefix(file) + Hex(random);
        Descriptor out(kernel::OpenAt(stateFolder, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out.IsOpen()) {
            if (errno == EEXIST)
                continue;
            return;
        }
        Descriptor folder(kernel::Control(stateFolder, F_DUPFD_CLOEXEC, 0));
        if (!folder.IsOpen() || !kernel::Write(out.Get(), text.data(), text.size())) {
            kernel::UnlinkAt(stateFolder, name.c_str());  // a record that could not be removed with its copy
            return;
        }
        // On the medium, name and all, before the file is touched: after a
        // power cut an empty record names nothing, and its copy is never found.
        Synced(out.Get());
        SyncedFolder(stateFolder);
        state = std::move(folder);
        record = name;
        return;
    }
}

void CopyMarks::Remove()
{
    if (!record.empty())
        kernel::UnlinkAt(state.Get(), record.c_str());
    record.clear();
}

std::string CopyLeftOf(const std::string& path, int fd)
{
    struct stat file;
    if (!kernel::Stat(fd, file))
        return {};
    std::string found;
    const Descriptor state(OpenStateFolder(false));
    if (state.IsOpen()) {
        for (const std::string& record : Entries(state.Get(), RecordPrefix(file))) {
            const std::string copy = RecordedCopy(state.Get(), record);
            if (copy.empty())
                kernel::UnlinkAt(state.Get(), record.c_str());  // the user has removed it
            else if (found.empty())
                found = copy;
        }
    }
    if (found.empty() && MarkedBeside(path, file))
        found = Beside(path);
    return found;
}
