#include "platform/LineStarts.h"

#include <algorithm>
#include <cstring>
#include <new>

LineStarts::LineStarts(std::size_t expected) : LineStarts(expected, Shape{}) {}

LineStarts::LineStarts(std::size_t expected, Shape shape) : shape(shape)
{
    capacity = std::max<std::size_t>(expected, 1024);
    arena.reset(static_cast<std::uint16_t*>(std::malloc(capacity * sizeof(std::uint16_t))));
    if (!arena)
        throw std::bad_alloc();
    blocks.push_back(Block{0, 0, 0, 0});
    arena[used++] = 0;
    held = 1;
    lines = 1;
}

// A new block for the line starting at `start`, the one before it closed.
void LineStarts::Open(std::uint64_t start)
{
    blocks.back().count = held;
    blocks.push_back(Block{lines, start, used, 0});
    blockBase = start;
    held = 0;
}

// Twice the room: realloc moves a large arena's pages rather than its bytes.
void LineStarts::Grow()
{
    const std::size_t more = capacity * 2;
    auto* bigger = static_cast<std::uint16_t*>(std::realloc(arena.get(), more * sizeof(std::uint16_t)));
    if (!bigger)
        throw std::bad_alloc();
    (void)arena.release();
    arena.reset(bigger);
    capacity = more;
}

void LineStarts::DropLast()
{
    if (lines <= 1)
        return;
    --used;
    --lines;
    if (--held == 0) {
        blocks.pop_back();
        held = blocks.back().count;
        blockBase = blocks.back().base;
    }
    last = blockBase + arena[used - 1];
}

void LineStarts::End(std::uint64_t length)
{
    blocks.back().count = held;
    widest = std::max(widest, length - last);
    // What the arena grew beyond its starts goes back.
    if (used < capacity) {
        if (auto* fitted = static_cast<std::uint16_t*>(std::realloc(arena.get(), used * sizeof(std::uint16_t)))) {
            (void)arena.release();
            arena.reset(fitted);
            capacity = used;
        }
    }
}

bool LineStarts::operator==(const LineStarts& other) const
{
    if (shape != other.shape || lines != other.lines || blocks != other.blocks || widest != other.widest)
        return false;
    return std::memcmp(arena.get(), other.arena.get(), used * sizeof(std::uint16_t)) == 0;
}
