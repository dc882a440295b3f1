#pragma once
// What the launcher says to the user: five error boxes, all with the product
// caption and flags 16 (error icon, OK). The texts are stored exactly as written;
// the letter YYA is the single code point U+09DF and must never be normalised.
#include <string_view>

namespace messages {

inline constexpr unsigned kErrorFlags = 16;

inline constexpr std::string_view localAppDataMissing = "Windows Local AppData পাওয়া যায়নি।";
inline constexpr std::string_view appFilesMissing = "অ্যাপ ফাইল পাওয়া যায়নি। Clean Installer আবার চালান।";
inline constexpr std::string_view noFreePort = "লোকাল অ্যাপ চালানোর জন্য খালি পোর্ট পাওয়া যায়নি।";
inline constexpr std::string_view serverNotReady = "লোকাল অ্যাপ চালু করা যায়নি। আবার চেষ্টা করুন।";
inline constexpr std::string_view appWindowFailed = "অ্যাপ উইন্ডো খোলা যায়নি। Microsoft Edge আছে কিনা দেখুন।";

}  // namespace messages
