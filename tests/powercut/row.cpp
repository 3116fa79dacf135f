// One row of the power-cut test: a writer's save recorded on a file system
// that stands on a recorded loop device, then the crash states chosen from
// the recording each mounted, so that its journal or log recovers, and
// looked at.
//
//   powercut_row FOLDER FS WRITER SEED STATES RECORDER SAVER LOCK
//
// FS: ext4, xfs or btrfs. WRITER: the editor's saver, each way (`replace`;
// `links`, in place through a file with two links; `state`, in place with
// the copy in the state folder, the file's folder being closed to the
// user), or a control writer that is known to be unsafe (`write-over`: the
// file written over and truncated, never synced; `no-file-sync`: a
// temporary, renamed over the file, the folder synced, the file not).
// The editor saves as an ordinary user; the look at each state is that
// user's too, as the next Open and Save would be.
//
// Reports on stdout, a line each: `skip WHY`; else `recorded`, and once a
// line comes on stdin (the other rows have recorded too, so that their
// mounts no longer take device numbers), `states N`, `kind KIND COUNT`,
// `copies beside N state N`, `fault STATE: WHAT`, `kept PATH` (the first
// faulty state's image) and `seconds RECORD REPLAY`. With
// KARTOLIN_POWERCUT_VERBOSE set, each state's look goes to stderr.

#include "document/Copies.h"
#include "document/save/StateFolder.h"
#include "document/files/TemporaryFile.h"
#include "tests/powercut/CrashStates.h"
#include "tests/powercut/Disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The saving user of the document tests.
constexpr uid_t kSaver = 60001;

struct FileSystem {
    std::string name;
    std::vector<std::string> mkfs;
    off_t megabytes;  // the least each takes, about
};

// ext4 with the blocks of a disk of any size (a small one would get 1 KiB
// blocks), its inode tables zeroed at mkfs, not idly while a save is recorded.
const FileSystem kFileSystems[] = {
    {"ext4", {"mkfs.ext4", "-q", "-F", "-b", "4096", "-E", "lazy_itable_init=0,lazy_journal_init=0"}, 64},
    {"xfs", {"mkfs.xfs", "-q", "-f"}, 300},
    {"btrfs", {"mkfs.btrfs", "-q", "-f"}, 256},
};

enum class Writer { Replace, Links, State, WriteOver, NoFileSync };
const std::map<std::string, Writer> kWriters = {
    {"replace", Writer::Replace},       {"links", Writer::Links},
    {"state", Writer::State},           {"write-over", Writer::WriteOver},
    {"no-file-sync", Writer::NoFileSync},
};

bool IsEditor(Writer w)
{
    return w == Writer::Replace || w == Writer::Links || w == Writer::State;
}

bool InPlace(Writer w)
{
    return w == Writer::Links || w == Writer::State;
}

// Lines that differ from the first byte on, of different lengths, so that
// any mix of the two is neither.
std::string Lines(const std::string& word, int count, const std::string& separator)
{
    std::string text;
    char number[16];
    for (int i = 0; i < count; ++i) {
        std::snprintf(number, sizeof number, "%05d", i);
        text += (i ? separator : "") + word + " " + number + " " + std::string(static_cast<std::size_t>(i % 37), '=');
    }
    return text;
}

const std::string kOld = Lines("stara linia", 1500, "\n");
// Megabytes, so that writing them back takes ext4 longer than a journal
// commit, as on a real disk: ext4 leaves a file renamed over unsynced full
// of zeros only where the commit comes first.
const std::string kNew = Lines("nowa, dłuższa linia", 150000, "\n");

// The row's folder; in it, `memory` holds the disks (the recorder's, the
// crash states'), so that their flushes cost nothing, and `mnt` the file
// system the save is recorded on and each crash state is mounted at.
struct Paths {
    std::string folder, memory, mnt, docs, file, home;
    explicit Paths(const std::string& folder)
        : folder(folder), memory(folder + "/memory"), mnt(folder + "/mnt"), docs(mnt + "/docs"),
          file(docs + "/doc.txt"), home(mnt + "/home")
    {
    }
};

void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644)
{
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::close(fd) != 0)
        Fail("write " + path);
}

std::optional<std::string> ReadFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buffer[1 << 16];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

void Check(bool ok, const std::string& what)
{
    if (!ok)
        Fail(what);
}

void SyncAll(const std::string& mnt)
{
    const int fd = ::open(mnt.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Check(fd >= 0 && ::syncfs(fd) == 0, "sync " + mnt);
    ::close(fd);
}

// The layout each writer finds: the user's home (and so the state folder)
// and the document's folder on the recorded file system, the document the
// user's.
void Prepare(const Paths& p, Writer w)
{
    Check(::mkdir(p.home.c_str(), 0700) == 0 && ::chown(p.home.c_str(), kSaver, kSaver) == 0, "make " + p.home);
    Check(::mkdir(p.docs.c_str(), 0755) == 0, "make " + p.docs);
    if (w != Writer::State)  // else closed to the user: no temporary and no copy can stand beside the file
        Check(::chown(p.docs.c_str(), kSaver, kSaver) == 0, "chown " + p.docs);
    WriteFile(p.file, kOld);
    Check(::chown(p.file.c_str(), kSaver, kSaver) == 0, "chown " + p.file);
    if (w == Writer::Links)
        Check(::link(p.file.c_str(), (p.docs + "/link.txt").c_str()) == 0, "link " + p.file);
}

void WriteOver(const Paths& p)
{
    const int fd = ::open(p.file.c_str(), O_WRONLY | O_CLOEXEC);
    Check(fd >= 0 && ::pwrite(fd, kNew.data(), kNew.size(), 0) == static_cast<ssize_t>(kNew.size()) &&
              ::ftruncate(fd, static_cast<off_t>(kNew.size())) == 0 && ::close(fd) == 0,
          "write over " + p.file);
}

void RenameWithoutFileSync(const Paths& p)
{
    const std::string temporary = p.docs + "/.doc.txt.new";
    WriteFile(temporary, kNew);
    Check(::rename(temporary.c_str(), p.file.c_str()) == 0, "rename over " + p.file);
    const int folder = ::open(p.docs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Check(folder >= 0 && ::fsync(folder) == 0, "sync " + p.docs);
    ::close(folder);
}

void Save(const Paths& p, const std::string& saver)
{
    WriteFile(p.folder + "/new.txt", Lines("nowa, dłuższa linia", 150000, "\r\n"));
    const int rc = Run({"/usr/bin/setpriv", "--reuid=" + std::to_string(kSaver), "--regid=" + std::to_string(kSaver),
                        "--clear-groups", "--inh-caps=-all", "--", saver, p.file, p.folder + "/new.txt"},
                       {"HOME=" + p.home});
    Check(rc == 0, "the saver failed (" + std::to_string(rc) + ")");
}

void Write(const Paths& p, Writer w, const std::string& saver)
{
    switch (w) {
    case Writer::WriteOver:
        WriteOver(p);
        break;
    case Writer::NoFileSync:
        RenameWithoutFileSync(p);
        break;
    default:
        Save(p, saver);
    }
}

// The recorder, mounted at FOLDER/fuse while this lives, its disk in
// FOLDER/backing.img.
class Recorder {
public:
    Recorder(const std::string& program, const std::string& folder, off_t megabytes)
        : at(folder + "/fuse"), disk(at + "/disk.img")  // FOLDER/base.img and FOLDER/log too
    {
        const std::string backing = folder + "/backing.img";
        const int fd = ::open(backing.c_str(), O_CREAT | O_TRUNC | O_RDWR | O_CLOEXEC, 0600);
        Check(fd >= 0 && ::ftruncate(fd, megabytes << 20) == 0 && ::close(fd) == 0, "make " + backing);
        Check(::mkdir(at.c_str(), 0700) == 0, "make " + at);
        pid = Start({program, backing, folder, at});
        for (auto waited = 0ms; ::access(disk.c_str(), F_OK) != 0; waited += 10ms) {
            int status;
            if (::waitpid(pid, &status, WNOHANG) == pid || waited > 60s) {
                pid = -1;
                throw Failure("the recorder did not start");
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;
    ~Recorder()
    {
        Unmount(at);
        if (pid > 0)
            ::waitpid(pid, nullptr, 0);
    }

    void Tell(const std::string& word) const
    {
        const int fd = ::open((at + "/control").c_str(), O_WRONLY | O_CLOEXEC);
        Check(fd >= 0 && ::write(fd, word.data(), word.size()) == static_cast<ssize_t>(word.size()) && ::close(fd) == 0,
              "tell the recorder " + word);
    }

    const std::string at;
    const std::string disk;

private:
    pid_t pid = -1;
};

struct Skip {
    std::string why;
};

// Makes the file system on the recorded device, records the save, and
// moves the device onto the crash states' image.
DeviceNumbers RecordOn(const Paths& p, const FileSystem& fs, Writer w, const std::string& saver, const Recorder& disk,
               LoopDevice& loop)
{
    std::vector<std::string> mkfs = fs.mkfs;
    mkfs.push_back(loop.Path());
    const std::string said = p.folder + "/mkfs.txt";
    if (const int rc = Run(mkfs, {}, said); rc < 0)
        throw Skip{fs.mkfs[0] + " is not installed"};
    else if (rc != 0)
        throw Failure(fs.mkfs[0] + " failed: " + ReadFile(said).value_or(""));
    Check(::mkdir(p.mnt.c_str(), 0755) == 0, "make " + p.mnt);
    DeviceNumbers numbers;
    {
        std::optional<Mounted> mounted;
        try {
            mounted.emplace(loop.Path(), p.mnt, fs.name);
        } catch (const Failure& f) {
            throw Skip{fs.name + " will not mount here (" + f.what() + ")"};
        }
        Prepare(p, w);
        struct stat before, after;
        Check(::stat(p.file.c_str(), &before) == 0, "stat " + p.file);
        SyncAll(p.mnt);
        disk.Tell("start");
        Write(p, w, saver);
        SyncAll(p.mnt);
        disk.Tell("stop");
        Check(::stat(p.file.c_str(), &after) == 0 && ReadFile(p.file) == kNew, "the new content is not in the file");
        if (IsEditor(w) && InPlace(w) != (after.st_ino == before.st_ino))
            throw Failure(InPlace(w) ? "the save replaced the file" : "the save wrote the file in place");
        numbers = mounted->Numbers();
    }
    const std::string image = p.memory + "/state.img";
    const int fd = ::open(image.c_str(), O_CREAT | O_TRUNC | O_RDWR | O_CLOEXEC, 0600);
    Check(fd >= 0 && ::ftruncate(fd, fs.megabytes << 20) == 0 && ::close(fd) == 0, "make " + image);
    loop.Rebind(image);
    return numbers;
}

// The save recorded from the old file, synced, to the new one, synced.
// Returns the device numbers the file system showed. The loop device is left on
// the crash states' image.
DeviceNumbers Record(const Paths& p, const FileSystem& fs, Writer w, const std::string& recorder, const std::string& saver,
             std::optional<LoopDevice>& loop, const std::string& lock)
{
    const Recorder disk(recorder, p.memory, fs.megabytes);
    try {
        loop.emplace(disk.disk, lock);
        return RecordOn(p, fs, w, saver, disk, *loop);
    } catch (...) {
        loop.reset();  // lets go of the recorder's disk, so that it can be unmounted
        throw;
    }
}

enum class Kind { Old, New, Empty, Zeros, Torn, Missing, Unmountable };
const char* const kKindNames[] = {"old", "new", "empty", "zeros", "torn", "missing", "unmountable"};

Kind KindOf(const std::optional<std::string>& text)
{
    if (!text)
        return Kind::Missing;
    if (*text == kOld)
        return Kind::Old;
    if (*text == kNew)
        return Kind::New;
    if (text->empty())
        return Kind::Empty;
    return text->find_first_not_of('\0') == std::string::npos ? Kind::Zeros : Kind::Torn;
}

// Looks through the saving user's eyes while it lives.
class AsTheUser {
public:
    AsTheUser()
    {
        ::setfsgid(kSaver);
        ::setfsuid(kSaver);
    }
    AsTheUser(const AsTheUser&) = delete;
    AsTheUser& operator=(const AsTheUser&) = delete;
    ~AsTheUser()
    {
        ::setfsuid(0);
        ::setfsgid(0);
    }
};

// Every path under the user's home and the document's folder, relative to
// the mount.
void List(const std::string& mnt, const std::string& under, std::set<std::string>& into)
{
    DIR* dir = ::opendir((mnt + "/" + under).c_str());
    if (!dir)
        return;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        into.insert(under + "/" + name);
        if (e->d_type == DT_DIR)
            List(mnt, under + "/" + name, into);
    }
    ::closedir(dir);
}

std::set<std::string> Listing(const Paths& p)
{
    std::set<std::string> paths;
    List(p.mnt, "docs", paths);
    List(p.mnt, "home", paths);
    return paths;
}

struct Look {
    Kind kind = Kind::Missing;
    std::string copy;  // the copy the next Open names
    bool copyIsOld = false;
    std::vector<std::string> unrecognised;
};

// What the editor's next Open and Save make of what it left: Open names a
// copy (and removes the records of copies that are gone), the save's first
// steps remove the hidden files of a killed save; everything else new must
// be the state folder, or the copy named and its records.
void LookAsTheEditor(const Paths& p, int file, const std::set<std::string>& before, Look& look)
{
    look.copy = CopyLeftOf(p.file, file);
    look.copyIsOld = !look.copy.empty() && ReadFile(look.copy) == kOld;
    struct stat st;
    const bool known = ::fstat(file, &st) == 0;
    const int docs = ::open(p.docs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (known) {
        TemporaryFile::RemoveLeftovers(docs, "doc.txt", st.st_uid);
        TemporaryFile::RemoveLeftovers(docs, CopyNameBeside("doc.txt"), st.st_uid);
    }
    ::close(docs);
    const int state = OpenStateFolder(false);
    if (state >= 0 && known)
        TemporaryFile::RemoveLeftovers(state, CopyNameInState("doc.txt", st, 0), st.st_uid);
    if (state >= 0)
        ::close(state);
    const std::string stateFolder = "home/.local/state/kartolin";
    const std::set<std::string> itsFolders = {"home/.local", "home/.local/state", stateFolder};
    for (const std::string& path : Listing(p)) {
        const bool record = !look.copy.empty() && path.rfind(stateFolder + "/mark.", 0) == 0;
        if (!before.count(path) && !itsFolders.count(path) && !record && p.mnt + "/" + path != look.copy)
            look.unrecognised.push_back(path);
    }
}

Look LookAt(const Paths& p, Writer w, const std::set<std::string>& before)
{
    const AsTheUser user;
    Look look;
    const int file = ::open(p.file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    look.kind = KindOf(ReadFile(p.file));
    if (file >= 0 && IsEditor(w))
        LookAsTheEditor(p, file, before, look);
    if (file >= 0)
        ::close(file);
    return look;
}

// What is wrong with a state the editor left; empty where nothing is.
std::string FaultOf(const Look& look, Writer w)
{
    const std::string kind = kKindNames[static_cast<int>(look.kind)];
    if (look.kind == Kind::Unmountable || look.kind == Kind::Missing)
        return "the file is " + kind;
    if (!look.copy.empty() && !look.copyIsOld)
        return "the copy Open names, " + look.copy + ", does not hold the old content whole";
    if (look.kind != Kind::Old && look.kind != Kind::New) {
        if (!InPlace(w))
            return "the file is " + kind;
        if (look.copy.empty())
            return "the file is " + kind + " and Open names no copy";
    }
    if (!look.unrecognised.empty()) {
        std::string names;
        for (const std::string& n : look.unrecognised)
            names += (names.empty() ? "" : ", ") + n;
        return "left behind, unrecognised: " + names;
    }
    return {};
}

struct Tally {
    std::size_t states = 0;
    std::size_t kinds[7] = {};
    std::size_t beside = 0, inState = 0;
    std::vector<std::string> faults;
    std::string kept;
};

void Replay(const Paths& p, const FileSystem& fs, Writer w, const Recording& recording,
            const std::vector<CrashState>& states, LoopDevice& loop, const DeviceNumbers& numbers, const std::string& lock,
            const std::set<std::string>& before, Tally& tally)
{
    const bool verbose = std::getenv("KARTOLIN_POWERCUT_VERBOSE") != nullptr;
    const std::string imagePath = p.memory + "/state.img";
    const int image = ::open(imagePath.c_str(), O_RDWR | O_CLOEXEC);
    Check(image >= 0, "open " + imagePath);
    for (std::size_t i = 0; i < states.size(); ++i) {
        WriteState(image, recording, states[i]);
        loop.Forget();
        Look look;
        std::string why;
        try {
            // Only a copy's marks name the device: a save that makes none
            // is looked at under whatever number the mount is given.
            const Mounted mounted(loop.Path(), p.mnt, fs.name, InPlace(w) ? &numbers : nullptr, lock);
            look = LookAt(p, w, before);
        } catch (const Failure& f) {
            look.kind = Kind::Unmountable;
            why = std::string(" (") + f.what() + ")";
        }
        ++tally.states;
        ++tally.kinds[static_cast<int>(look.kind)];
        if (!look.copy.empty())
            ++(look.copy.rfind(p.docs + "/", 0) == 0 ? tally.beside : tally.inState);
        const std::string fault = IsEditor(w) ? FaultOf(look, w) : std::string();
        if (verbose)
            std::fprintf(stderr, "state %zu (%s): %s, copy named: %s%s\n", i, states[i].Describe().c_str(),
                         kKindNames[static_cast<int>(look.kind)], look.copy.empty() ? "none" : look.copy.c_str(),
                         why.c_str());
        if (fault.empty())
            continue;
        tally.faults.push_back("state " + std::to_string(i) + " (" + states[i].Describe() + "): " + fault + why);
        if (tally.kept.empty()) {
            tally.kept = p.folder + "/fault-" + std::to_string(i) + ".img";
            const int kept = ::open(tally.kept.c_str(), O_CREAT | O_TRUNC | O_RDWR | O_CLOEXEC, 0600);
            Check(kept >= 0 && ::ftruncate(kept, static_cast<off_t>(recording.size)) == 0, "make " + tally.kept);
            WriteState(kept, recording, states[i]);
            ::close(kept);
        }
    }
    ::close(image);
}

void Report(const Tally& t, double recordSeconds, double replaySeconds)
{
    std::printf("states %zu\n", t.states);
    for (int k = 0; k < 7; ++k)
        std::printf("kind %s %zu\n", kKindNames[k], t.kinds[k]);
    std::printf("copies beside %zu state %zu\n", t.beside, t.inState);
    for (const std::string& f : t.faults)
        std::printf("fault %s\n", f.c_str());
    if (!t.kept.empty())
        std::printf("kept %s\n", t.kept.c_str());
    std::printf("seconds %.1f %.1f\n", recordSeconds, replaySeconds);
}

double Since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 9) {
        std::fprintf(stderr, "usage: %s FOLDER FS WRITER SEED STATES RECORDER SAVER LOCK\n", argv[0]);
        return 2;
    }
    const Paths p(argv[1]);
    const FileSystem* fs = nullptr;
    for (const FileSystem& f : kFileSystems)
        if (f.name == argv[2])
            fs = &f;
    if (!fs || !kWriters.count(argv[3])) {
        std::fprintf(stderr, "no file system %s or writer %s\n", argv[2], argv[3]);
        return 2;
    }
    const Writer w = kWriters.at(argv[3]);
    const std::string lock = argv[8];
    std::mt19937_64 random(std::strtoull(argv[4], nullptr, 10));
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // with the test, whatever ends it
    ::setvbuf(stdout, nullptr, _IOLBF, 0);
    ::unsetenv("XDG_STATE_HOME");
    ::setenv("HOME", p.home.c_str(), 1);  // the state folder, for the look at each state
    std::optional<Mounted> memory;
    std::optional<LoopDevice> loop;  // gone before the memory it stands on
    try {
        if (!MountsOfOurOwn())
            throw Skip{"the root here is no mount point (a chroot), so the crash states' mounts would show outside "
                       "this test"};
        Check(::mkdir(p.memory.c_str(), 0700) == 0, "make " + p.memory);
        memory.emplace("tmpfs", p.memory, "tmpfs");
        const auto recordStart = std::chrono::steady_clock::now();
        const DeviceNumbers numbers = Record(p, *fs, w, argv[6], argv[7], loop, lock);
        const double recordSeconds = Since(recordStart);
        const Recording recording = ReadRecording(p.memory);
        const std::vector<CrashState> states = ChooseStates(recording, std::strtoull(argv[5], nullptr, 10), random);
        std::printf("recorded %zu pieces in %zu epochs\n", recording.Pieces(), recording.epochs.size());
        std::string go;
        if (!std::getline(std::cin, go))
            return 1;
        const auto replayStart = std::chrono::steady_clock::now();
        std::set<std::string> before = {"docs/doc.txt"};
        if (w == Writer::Links)
            before.insert("docs/link.txt");
        Tally tally;
        Replay(p, *fs, w, recording, states, *loop, numbers, lock, before, tally);
        Report(tally, recordSeconds, Since(replayStart));
    } catch (const Skip& s) {
        std::printf("skip %s\n", s.why.c_str());
    } catch (const Failure& f) {
        std::printf("error %s\n", f.what());
        return 1;
    }
    return 0;
}
