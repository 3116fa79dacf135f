#pragma once
// The memory room made as small as a test wants, for as long as this
// lives: every weighing (FitsInMemory) sees `bytes` of room.

#include "platform/MemoryRoom.h"

#include <cstddef>

class SmallRoom {
public:
    explicit SmallRoom(std::size_t bytes) : previous(SetRoomFigure(&Figure)) { room = bytes; }
    ~SmallRoom() { SetRoomFigure(previous); }
    SmallRoom(const SmallRoom&) = delete;
    SmallRoom& operator=(const SmallRoom&) = delete;

private:
    static std::size_t Figure() noexcept { return room; }
    static inline std::size_t room = 0;
    RoomFigure previous;
};
