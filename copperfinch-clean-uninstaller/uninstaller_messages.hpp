#pragma once
// What the uninstaller says to the user: a question and a report, both with the
// product caption. The texts are stored exactly as written; the letter YYA is the
// single code point U+09DF and must never be normalised.
#include <string_view>

namespace messages {

// MB_YESNO | MB_ICONQUESTION: Yes and No, Yes the default.
inline constexpr unsigned kConfirmationFlags = 36;
// MB_ICONINFORMATION with the single button OK.
inline constexpr unsigned kCompletionFlags = 64;
// The button code of Yes (IDYES).
inline constexpr int kYes = 6;

inline constexpr std::string_view confirmation = "Copperfinch ORCHARDLEXICA Clean Desktop App আনইনস্টল করবেন?";
inline constexpr std::string_view completion = "আনইনস্টল সম্পন্ন হয়েছে।";

}  // namespace messages
