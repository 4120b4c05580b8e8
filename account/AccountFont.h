#pragma once

// The typeface every sign-in and account window writes its texts in.
inline constexpr char kFontFamily[] = "微软雅黑";
