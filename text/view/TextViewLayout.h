#pragma once
// What the parts of the view's implementation share.

#include <QtGlobal>

namespace textview {

inline constexpr int kMargin = 4;
// Input methods get at most this much text around the caret: a line may
// hold millions of characters.
inline constexpr std::int64_t kSurrounding = 1000;

}  // namespace textview
