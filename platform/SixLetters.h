#pragma once
// Ą Ś Ź ą ś ź: the six Polish letters whose codes differ between the
// document files, which hold them in ISO-8859-2, and the editor, which
// holds Windows-1250. Every other byte means the same on both sides. The
// file format's recoder is built on this table, and so is the editing
// core's filter, which keeps out the signs whose Windows-1250 bytes are
// these file codes: a file would give them back as the letters.

struct LetterCodes {
    unsigned char file;
    unsigned char editor;
};

inline constexpr LetterCodes kSixLetters[] = {
    {0xA1, 0xA5}, {0xA6, 0x8C}, {0xAC, 0x8F}, {0xB1, 0xB9}, {0xB6, 0x9C}, {0xBC, 0x9F},
};
