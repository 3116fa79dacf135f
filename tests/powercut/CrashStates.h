#pragma once
// What a disk may hold after a power cut, from what the recorder logged
// (recorder.cpp): the disk at the log's start, then epochs, each the writes
// between one flush and the next. A write counts as on the medium once a
// flush followed it; of the epoch the power cut fell in, any part may have
// reached it, in any order, a 4 KiB piece at a time (a zeroed range, a
// discard, as one).
//
// The states explored, for a fixed random seed: the disk as each flush left
// it, then, up to the number asked for, prefixes of an epoch's writes (half
// of them, where there are as many) and random parts of epochs.

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

struct Piece {
    std::uint64_t at = 0;
    std::uint64_t length = 0;
    std::int64_t from = -1;  // where its bytes are in Recording::bytes; -1: zeros
};

struct Recording {
    std::uint64_t size = 0;
    std::vector<Piece> base;
    std::vector<std::vector<Piece>> epochs;
    std::string bytes;

    std::size_t Pieces() const;
};

// Reads FOLDER/base.img and FOLDER/log; throws Failure.
Recording ReadRecording(const std::string& folder);

struct CrashState {
    std::size_t epoch = 0;               // epochs before it are whole on the medium
    std::vector<std::uint32_t> reached;  // the pieces of this one that are too

    std::string Describe() const;
};

std::vector<CrashState> ChooseStates(const Recording& recording, std::size_t atLeast, std::mt19937_64& random);

// Makes `image` (of the disk's size) hold the state; throws Failure.
void WriteState(int image, const Recording& recording, const CrashState& state);
