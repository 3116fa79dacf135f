/*
 * Turns a recorder's folder into a Recording, picks crash states from it, and writes a chosen
 * state into an image file. ReadRecording puts the base image's data runs and then the raw log
 * into one string, Recording::bytes, so each Piece refers to its data by an offset into that
 * string. Base pieces come first, and the log is split into epochs at its 'F' records.
 * ChooseStates builds states in one canonical form, deduplicated. WriteState empties the image and
 * then replays the base pieces, the whole epochs before the state's epoch, and the reached pieces
 * of that epoch.
 */
#include "tests/powercut/CrashStates.h"

#include "tests/powercut/Disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

namespace {

// The disk's block size. Write records are cut at multiples of it, so that no piece crosses a
// block.
constexpr std::uint64_t kPiece = 4096;

// Returns a whole file's contents. A failed open or read throws through Fail.
std::string ReadAll(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        Fail("open " + path);
    std::string text;
    char buffer[1 << 16];
    // Reads until read returns 0 at the end of the file. A negative return closes the descriptor
    // before throwing.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            ::close(fd);
            Fail("read " + path);
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// The data of the sparse base image, a run per extent.
void ReadBase(const std::string& path, Recording& r)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0)
        Fail("open " + path);
    // This is the logical size, holes included. WriteState punches the image over this whole
    // length.
    r.size = static_cast<std::uint64_t>(st.st_size);
    // SEEK_DATA finds the next data extent at or after `at`, and SEEK_HOLE finds where it ends.
    // lseek returning -1 past the last data ends the loop. For example, data at 0..8192 and
    // 65536..69632 gives two pieces of 8192 and 4096 bytes, whose bytes are appended one after the
    // other.
    for (off_t at = 0; (at = ::lseek(fd, at, SEEK_DATA)) >= 0;) {
        const off_t end = ::lseek(fd, at, SEEK_HOLE);
        // from is taken before the resize, so it is where this run starts in r.bytes.
        Piece p{static_cast<std::uint64_t>(at), static_cast<std::uint64_t>(end - at),
                static_cast<std::int64_t>(r.bytes.size())};
        r.bytes.resize(r.bytes.size() + p.length);
        if (::pread(fd, r.bytes.data() + p.from, p.length, at) != static_cast<ssize_t>(p.length)) {
            ::close(fd);
            Fail("read " + path);
        }
        r.base.push_back(p);
        at = end;
    }
    ::close(fd);
}

// Advanced past epochs that are whole, so that one state has one form.
CrashState Canonical(const Recording& r, CrashState s)
{
    // An epoch with every piece reached is the same disk as the next epoch with none. So epoch 2
    // of 3 pieces with reached {0,1,2} becomes {3,{}}. An empty epoch with nothing reached also
    // advances. The size test relies on reached holding distinct indices.
    while (s.epoch < r.epochs.size() && s.reached.size() == r.epochs[s.epoch].size()) {
        ++s.epoch;
        s.reached.clear();
    }
    return s;
}

void Write(int image, const Recording& r, const Piece& p)
{
    // A negative from marks a zeroed range, which becomes a hole with the file size kept.
    // Otherwise the piece's bytes are copied from r.bytes to its disk offset.
    const bool ok = p.from < 0 ? ::fallocate(image, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(p.at),
                                             static_cast<off_t>(p.length)) == 0
                               : ::pwrite(image, r.bytes.data() + p.from, p.length, static_cast<off_t>(p.at)) ==
                                     static_cast<ssize_t>(p.length);
    if (!ok)
        Fail("write the crash state");
}

}  // namespace

std::size_t Recording::Pieces() const
{
    // Counts the pieces of all epochs; base pieces are not included.
    std::size_t n = 0;
    for (const auto& e : epochs)
        n += e.size();
    return n;
}

Recording ReadRecording(const std::string& folder)
{
    Recording r;
    ReadBase(folder + "/base.img", r);
    const std::string log = ReadAll(folder + "/log");
    // The log follows the base runs in r.bytes, so the data of a 'W' record sits at logStart plus
    // its position in the log.
    const std::int64_t logStart = static_cast<std::int64_t>(r.bytes.size());
    r.bytes += log;
    // Epoch 0 holds the writes before the first flush, and each 'F' opens the next epoch. The last
    // epoch therefore holds what came after the last flush, possibly nothing.
    r.epochs.emplace_back();
    // Each record starts with a 17-byte header: kind, offset and length. A trailing partial header
    // is ignored.
    for (std::size_t at = 0; at + 17 <= log.size();) {
        const char kind = log[at];
        std::uint64_t offset, length;
        std::memcpy(&offset, log.data() + at + 1, 8);
        std::memcpy(&length, log.data() + at + 9, 8);
        at += 17;
        if (kind == 'F') {
            r.epochs.emplace_back();
        } else if (kind == 'Z') {
            r.epochs.back().push_back({offset, length, -1});
        } else {
            // Split where the disk's 4 KiB blocks begin: a block is written whole or not at all.
            for (std::uint64_t done = 0; done < length;) {
                // Each piece ends at the next 4096 boundary at most. For example, a write of 10000
                // bytes at 5000 gives pieces of 3192, 4096 and 2712 bytes, at 5000, 8192 and
                // 12288.
                const std::uint64_t size = std::min(length - done, kPiece - (offset + done) % kPiece);
                // at already points past the header, so at + done is this piece's data within the
                // log.
                r.epochs.back().push_back({offset + done, size, logStart + static_cast<std::int64_t>(at + done)});
                done += size;
            }
            at += length;
        }
    }
    return r;
}

std::string CrashState::Describe() const
{
    std::string text = "after " + std::to_string(epoch) + " flushes, with pieces {";
    for (std::size_t i = 0; i < reached.size(); ++i)
        text += (i ? "," : "") + std::to_string(reached[i]);
    return text + "} of what came next";
}

std::vector<CrashState> ChooseStates(const Recording& r, std::size_t atLeast, std::mt19937_64& random)
{
    std::vector<CrashState> states;
    // Holds the canonical forms already taken, so a state reached in two ways is kept once.
    std::set<std::pair<std::size_t, std::vector<std::uint32_t>>> seen;
    const auto add = [&](CrashState s) {
        s = Canonical(r, std::move(s));
        if (seen.insert({s.epoch, s.reached}).second)
            states.push_back(std::move(s));
    };
    std::vector<CrashState> prefixes;
    std::vector<std::size_t> splittable;  // epochs with parts to choose from
    // Adds one state per flush boundary, from 0 to epochs.size() (everything flushed). These go in
    // first, whatever atLeast is.
    for (std::size_t e = 0; e <= r.epochs.size(); ++e)
        add({e, {}});
    for (std::size_t e = 0; e < r.epochs.size(); ++e) {
        CrashState s{e, {}};
        // Builds prefixes of 1 to size-1 pieces. A full prefix would be canonicalized into the
        // next boundary, which is already present. Epochs of 0 or 1 pieces give none.
        for (std::uint32_t i = 0; i + 1 < r.epochs[e].size(); ++i) {
            s.reached.push_back(i);
            prefixes.push_back(s);
        }
        if (r.epochs[e].size() >= 2)
            splittable.push_back(e);
    }
    // Half what remains prefixes, as a disk that writes in order leaves them.
    std::shuffle(prefixes.begin(), prefixes.end(), random);
    // Takes half the shortfall, rounded up. With 10 boundary states and atLeast 15, 3 prefixes are
    // wanted.
    const std::size_t prefixesWanted = states.size() < atLeast ? (atLeast - states.size() + 1) / 2 : 0;
    for (std::size_t i = 0; i < prefixes.size() && i < prefixesWanted; ++i)
        add(prefixes[i]);
    std::bernoulli_distribution coin(0.5);
    // Random subsets of epochs with two or more pieces fill the rest. add drops repeats and full
    // subsets. Tries are capped at 100 × atLeast in total, so the loop ends even when too few
    // distinct subsets exist.
    for (std::size_t tries = 0; states.size() < atLeast && !splittable.empty() && tries < 100 * atLeast; ++tries) {
        const std::size_t e = splittable[std::uniform_int_distribution<std::size_t>(0, splittable.size() - 1)(random)];
        CrashState s{e, {}};
        for (std::uint32_t i = 0; i < r.epochs[e].size(); ++i)
            if (coin(random))
                s.reached.push_back(i);
        add(std::move(s));
    }
    return states;
}

void WriteState(int image, const Recording& r, const CrashState& s)
{
    // Punches the whole image first, so nothing of a state written before stays.
    if (::fallocate(image, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(r.size)) != 0)
        Fail("empty the crash state's image");
    for (const Piece& p : r.base)
        Write(image, r, p);
    // Later pieces overwrite earlier ones at the same place, so epochs are replayed in order. When
    // s.epoch equals epochs.size(), every epoch is written.
    for (std::size_t e = 0; e < s.epoch && e < r.epochs.size(); ++e)
        for (const Piece& p : r.epochs[e])
            Write(image, r, p);
    // reached holds indices into r.epochs[s.epoch]. For canonical states, reached is empty
    // whenever s.epoch is past the last epoch.
    for (const std::uint32_t i : s.reached)
        Write(image, r, r.epochs[s.epoch][i]);
}
